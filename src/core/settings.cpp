#include "core/settings.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace clip {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trim(std::string_view s)
{
    const auto b = s.find_first_not_of(kBlanks);
    // Text made only of blanks has no first non-blank; without this return, substr would get npos
    // as its start and throw.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Keys of this file are ASCII; lower-casing ASCII keeps other bytes intact.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s, std::size_t& bad_at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        // Lead bytes C0 and C1 could only begin overlong two-byte forms, so the range starts at
        // C2. The mask keeps the payload bits of the lead byte.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else { bad_at = i; return false; }
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (i + len > n) { bad_at = i; return false; }
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned cc = p[i + k];
            if ((cc & 0xC0) != 0x80) { bad_at = i; return false; }
            // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 has a valid shape but decodes to 0,
        // and F4 90 80 80 decodes to 0x110000.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            bad_at = i;
            return false;
        }
        i += len;
    }
    return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

namespace {

// Calls fn(line, line_no, last) for each line; lines end at LF, CR LF or a
// lone CR, so that no value read holds a line break the next save could not write.
template <class F>
void for_each_line(std::string_view text, F&& fn)
{
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        fn(line, ++line_no);
        if (end == text.size()) break;
    }
}

enum class LineKind { Skipped, Header, Key, Bad };

LineKind kind_of(std::string_view t)
{
    if (t.empty() || t.front() == '#' || t.front() == ';') return LineKind::Skipped;
    if (t.size() >= 3 && t.front() == '[' && t.back() == ']') return LineKind::Header;
    const auto sep = t.find_first_of("=:");
    if (sep == std::string_view::npos || trim(t.substr(0, sep)).empty()) return LineKind::Bad;
    return LineKind::Key;
}

constexpr std::size_t kPoolLimit = UINT32_MAX;

}  // namespace

Settings::Span Settings::keep(std::string_view s)
{
    if (pool_.size() + s.size() > kPoolLimit) throw SettingsError("设置内容超过 4 GiB，无法保存");
    const Span span{std::uint32_t(pool_.size()), std::uint32_t(s.size())};
    pool_.append(s.data(), s.size());
    return span;
}

std::size_t Settings::section_hash(std::string_view name) const { return std::hash<std::string_view>{}(name); }

std::size_t Settings::entry_hash(std::uint32_t section, std::string_view key) const
{
    return std::hash<std::string_view>{}(key) ^ (std::size_t(section) * 0x9E3779B97F4A7C15ull);
}

// Open slots, at most three quarters used, re-filled when the table doubles.
void Settings::grow_index(std::vector<std::uint32_t>& slots, std::size_t count, bool entries)
{
    if (count * 4 < slots.size() * 3) return;
    std::size_t size = 16;
    while (count * 4 >= size * 3) size *= 2;
    slots.assign(size, kNone);
    const std::size_t mask = size - 1;
    const std::size_t n = entries ? entries_.size() : sections_.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t h = entries ? entry_hash(entries_[i].section, text(entries_[i].key)) : section_hash(text(sections_[i].name));
        while (slots[h & mask] != kNone) ++h;
        slots[h & mask] = std::uint32_t(i);
    }
}

std::uint32_t Settings::find_section(std::string_view name) const
{
    if (section_slots_.empty()) return kNone;
    const std::size_t mask = section_slots_.size() - 1;
    for (std::size_t h = section_hash(name);; ++h) {
        const std::uint32_t i = section_slots_[h & mask];
        if (i == kNone || text(sections_[i].name) == name) return i;
    }
}

std::uint32_t Settings::find_entry(std::uint32_t section, std::string_view key) const
{
    if (entry_slots_.empty()) return kNone;
    const std::size_t mask = entry_slots_.size() - 1;
    for (std::size_t h = entry_hash(section, key);; ++h) {
        const std::uint32_t i = entry_slots_[h & mask];
        if (i == kNone || (entries_[i].section == section && text(entries_[i].key) == key)) return i;
    }
}

std::uint32_t Settings::find_or_add_section(std::string_view name)
{
    if (const std::uint32_t i = find_section(name); i != kNone) return i;
    if (sections_.size() >= kNone - 1) throw SettingsError("设置文件的节太多");
    const Span span = keep(name);
    sections_.push_back({span, kNone, kNone});
    const std::uint32_t i = std::uint32_t(sections_.size() - 1);
    const std::size_t before = section_slots_.size();
    grow_index(section_slots_, sections_.size(), false);
    if (section_slots_.size() == before) {
        const std::size_t mask = section_slots_.size() - 1;
        std::size_t h = section_hash(name);
        while (section_slots_[h & mask] != kNone) ++h;
        section_slots_[h & mask] = i;
    }
    return i;
}

void Settings::put(std::uint32_t section, std::string_view key, std::string_view raw, std::size_t value_at,
                   std::size_t value_size)
{
    if (const std::uint32_t i = find_entry(section, key); i != kNone) {
        // A file read again mostly holds what it held: nothing to keep.
        if (text(entries_[i].raw) == raw && entries_[i].value_at == value_at && entries_[i].value_size == value_size)
            return;
        unused_ += entries_[i].raw.size;
        const Span span = keep(raw);
        Entry& e = entries_[i];
        e.raw = span;
        e.value_at = std::uint32_t(value_at);
        e.value_size = std::uint32_t(value_size);
        // Replaced values leave their old text behind: dropped once it is half the pool.
        if (unused_ > 4096 && unused_ * 2 > pool_.size()) rebuild();
        return;
    }
    if (entries_.size() >= kNone - 1) throw SettingsError("设置文件的键太多");
    const Span key_span = keep(key);
    const Span raw_span = keep(raw);
    entries_.push_back({key_span, raw_span, std::uint32_t(value_at), std::uint32_t(value_size), section, kNone});
    const std::uint32_t i = std::uint32_t(entries_.size() - 1);
    Section& s = sections_[section];
    if (s.last == kNone) s.first = i;
    else entries_[s.last].next = i;
    s.last = i;
    const std::size_t before = entry_slots_.size();
    grow_index(entry_slots_, entries_.size(), true);
    if (entry_slots_.size() == before) {
        const std::size_t mask = entry_slots_.size() - 1;
        std::size_t h = entry_hash(section, key);
        while (entry_slots_[h & mask] != kNone) ++h;
        entry_slots_[h & mask] = i;
    }
}

void Settings::rebuild()
{
    Settings fresh;
    fresh.pool_.reserve(pool_.size() - unused_);
    fresh.sections_.reserve(sections_.size());
    fresh.entries_.reserve(entries_.size());
    for (const Section& s : sections_) {
        if (s.name.size == 0) continue;  // removed
        const std::uint32_t to = fresh.find_or_add_section(text(s.name));
        for (std::uint32_t e = s.first; e != kNone; e = entries_[e].next) {
            const Entry& en = entries_[e];
            fresh.put(to, text(en.key), text(en.raw), en.value_at, en.value_size);
        }
    }
    *this = std::move(fresh);
}

void Settings::merge_text(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t bad_at = 0;
    if (!valid_utf8(text, bad_at))
        throw SettingsError("不是有效的 UTF-8 文本（第 " + std::to_string(bad_at) + " 字节）");
    if (pool_.size() + text.size() > kPoolLimit) throw SettingsError("设置内容超过 4 GiB，无法读取");

    // Checked whole first, so that a failure leaves this document as it was
    // without a copy of it; counted, so that a first read allocates once.
    std::size_t headers = 0, keys = 0;
    for_each_line(text, [&](std::string_view line, std::size_t line_no) {
        switch (kind_of(trim(line))) {
        case LineKind::Header: ++headers; break;
        case LineKind::Key: ++keys; break;
        case LineKind::Bad:
            throw SettingsError("第 " + std::to_string(line_no) + " 行既不是节标题、注释，也不是“键 = 值”行");
        case LineKind::Skipped: break;
        }
    });
    if (sections_.empty()) {
        pool_.reserve(text.size());
        sections_.reserve(headers);
        entries_.reserve(keys);
        grow_index(section_slots_, headers, false);
        grow_index(entry_slots_, keys, true);
    }

    std::uint32_t current = kNone;  // a key line before the first section belongs nowhere: passed over
    std::string key;
    for_each_line(text, [&](std::string_view line, std::size_t) {
        const std::string_view t = trim(line);
        switch (kind_of(t)) {
        case LineKind::Header: current = find_or_add_section(t.substr(1, t.size() - 2)); break;
        case LineKind::Key:
            if (current != kNone) {
                const auto sep = t.find_first_of("=:");
                key.assign(trim(t.substr(0, sep)));
                for (char& c : key)
                    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                std::string_view raw = line.substr(line.find_first_of("=:") + 1);
                if (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
                const std::string_view value = trim(raw);
                put(current, key, raw, value.empty() ? 0 : std::size_t(value.data() - raw.data()), value.size());
            }
            break;
        default: break;
        }
    });
}

std::string Settings::to_text(std::string_view line_end) const
{
    std::string out;
    for (const auto& s : sections_) {
        out += '[';
        out += text(s.name);
        out += ']';
        out += line_end;
        for (std::uint32_t i = s.first; i != kNone; i = entries_[i].next) {
            out += text(entries_[i].key);
            out += " = ";
            // As read: a blank at either end can be part of a path.
            out += text(entries_[i].raw);
            out += line_end;
        }
        out += line_end;
    }
    return out;
}

bool Settings::has_section(const std::string& section) const { return find_section(section) != kNone; }

void Settings::add_section(const std::string& section)
{
    if (has_line_break(section) || section.empty())
        throw SettingsError("节名无效：" + section);
    find_or_add_section(section);
}

void Settings::remove_section(const std::string& section)
{
    const std::uint32_t i = find_section(section);
    if (i == kNone) return;
    // An empty name marks it for the rebuild, which leaves it out.
    for (std::uint32_t e = sections_[i].first; e != kNone; e = entries_[e].next)
        unused_ += entries_[e].key.size + entries_[e].raw.size;
    unused_ += sections_[i].name.size;
    sections_[i].name.size = 0;
    rebuild();
}

bool Settings::has_key(const std::string& section, const std::string& key) const
{
    const std::uint32_t s = find_section(section);
    return s != kNone && find_entry(s, lower(key)) != kNone;
}

std::optional<std::string> Settings::get(const std::string& section, const std::string& key) const
{
    const std::uint32_t s = find_section(section);
    if (s == kNone) return std::nullopt;
    const std::uint32_t e = find_entry(s, lower(key));
    if (e == kNone) return std::nullopt;
    return std::string(value_of(entries_[e]));
}

std::optional<std::string> Settings::get_path(const std::string& section, const std::string& key) const
{
    const std::uint32_t s = find_section(section);
    if (s == kNone) return std::nullopt;
    const std::uint32_t e = find_entry(s, lower(key));
    if (e == kNone) return std::nullopt;
    return std::string(text(entries_[e].raw));
}

void Settings::set(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break would split the value into a line the file cannot hold.
    // Nor may a key start like a comment or a section header when read back.
    if (key.empty() || has_line_break(key) || key.find_first_of("=:") != std::string::npos ||
        trim(key).size() != key.size() || key.front() == '#' || key.front() == ';' || key.front() == '[')
        throw SettingsError("键名无效：" + key);
    if (has_line_break(value))
        throw SettingsError("键 " + key + " 的值含有换行符，无法写入设置文件");
    add_section(section);
    put(find_section(section), lower(key), value, 0, value.size());
}

std::vector<std::string> Settings::sections() const
{
    std::vector<std::string> out;
    out.reserve(sections_.size());
    for (const auto& s : sections_) out.emplace_back(text(s.name));
    return out;
}

std::optional<bool> parse_bool(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    if (*text == "True") return true;
    if (*text == "False") return false;
    return std::nullopt;
}

std::string join_list(const std::vector<std::string>& list)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += list[i];
    }
    return out;
}

namespace {

// A path of either platform starts with a drive ("D:"), "/" or "\\".
bool starts_absolute_path(std::string_view rest)
{
    // A comma at the very end of the value leaves an empty rest, so it stays part of the last
    // entry.
    if (rest.empty()) return false;
    if (rest[0] == '/' || rest[0] == '\\') return true;
    const char c = rest[0];
    return rest.size() >= 2 && rest[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

}  // namespace

std::vector<std::string> split_list(std::string_view value)
{
    std::vector<std::string> out;
    if (value.empty()) return out;  // no list stored
    // The joined form has no escape, so a "," only separates where the next
    // entry begins as a path: "D:/Shoot, day 1" stays one entry.
    std::size_t begin = 0;
    for (std::size_t c = value.find(','); c != std::string_view::npos; c = value.find(',', c + 1)) {
        // In "D:/a,D:/Shoot, day 1,/b" the second comma is followed by a blank and is passed over,
        // which gives three entries: "D:/a", "D:/Shoot, day 1" and "/b".
        if (!starts_absolute_path(value.substr(c + 1))) continue;
        out.emplace_back(value.substr(begin, c - begin));
        begin = c + 1;
    }
    // The last entry has no comma after it; a value without any separating comma comes back whole
    // as one entry.
    out.emplace_back(value.substr(begin));
    return out;
}

void put_in_front(std::vector<std::string>& list, const std::vector<std::string>& entries)
{
    std::vector<std::string> merged;
    merged.reserve(entries.size() + list.size());
    std::unordered_set<std::string> seen;
    // The cast gives both pointers the same type, which the braced list needs. The order decides
    // which duplicate stays: entries {B} and list {A, B} give {B, A}.
    for (const std::vector<std::string>* part : {&entries, static_cast<const std::vector<std::string>*>(&list)})
        for (const auto& e : *part)
            if (seen.insert(e).second) merged.push_back(e);
    // Assigned only now, since the loop above still reads the old list.
    list = std::move(merged);
}

}  // namespace clip
