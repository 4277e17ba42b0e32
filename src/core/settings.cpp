/*
 * Parses, edits and writes out a document of sections and key lines, and converts lists and
 * Booleans from and to their text form. Text comes in through merge_text, single values through
 * set, and to_text writes the result in stored order. Sections and entries each live in a vector
 * that keeps the order, beside a map from name to position, so a change to one must be matched in
 * the other. Keys are lower-cased by the Settings methods before they reach a Section; section
 * names are matched exactly. Pointers from the find methods hold only until the next insertion or
 * removal.
 */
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

Settings::Entry* Settings::Section::find(const std::string& key)
{
    const auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &entries[it->second];
}

const Settings::Entry* Settings::Section::find(const std::string& key) const
{
    const auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &entries[it->second];
}

void Settings::Section::set(const std::string& key, std::string value, std::optional<std::string> untrimmed)
{
    // The raw text is kept only where it differs from the value, so an empty untrimmed means that
    // value serves for both readings.
    if (untrimmed == value) untrimmed.reset();
    // A repeated key takes the new value but keeps its first position in the section.
    if (Entry* e = find(key)) {
        e->value = std::move(value);
        e->untrimmed = std::move(untrimmed);
        return;
    }
    // The size before the push is the position the new entry is about to take.
    by_key.emplace(key, entries.size());
    entries.push_back({key, std::move(value), std::move(untrimmed)});
}

Settings::Section* Settings::find(const std::string& name)
{
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &sections_[it->second];
}

const Settings::Section* Settings::find(const std::string& name) const
{
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &sections_[it->second];
}

Settings::Section& Settings::find_or_add(const std::string& name)
{
    if (Section* s = find(name)) return *s;
    by_name_.emplace(name, sections_.size());
    // Growing the vector can move every section, so a Section pointer or reference obtained
    // earlier must not be used after this call.
    sections_.push_back({name, {}, {}});
    return sections_.back();
}

void Settings::merge_text(std::string_view text)
{
    // A leading byte order mark would otherwise become part of the first line and keep a header
    // there from being recognized.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t bad_at = 0;
    if (!valid_utf8(text, bad_at))
        throw SettingsError("不是有效的 UTF-8 文本（第 " + std::to_string(bad_at) + " 字节）");

    // Work on a copy so that a parse failure leaves this document as it was.
    Settings next = *this;
    Section* current = nullptr;
    bool in_section = false;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // Lines end at LF, CR LF or a lone CR, so that no value read holds a
        // line break that the next save could not write.
        auto end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // CR LF counts as one line end; without this step each such pair would add an empty line
        // and throw off the line numbers in errors.
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        ++line_no;

        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#' || t.front() == ';') {
            // Text that ends in a line break gets one last empty line at pos == text.size(); this
            // break ends the loop there.
            if (end == text.size()) break;
            continue;
        }
        // "[]" is too short to pass as a header and, having no separator, is refused below as an
        // invalid line.
        if (t.size() >= 3 && t.front() == '[' && t.back() == ']') {
            // The pointer leads into next's vector, which may be reallocated by this very call;
            // current is replaced at the same moment, so no stale pointer is left.
            current = &next.find_or_add(std::string(t.substr(1, t.size() - 2)));
            in_section = true;
        } else {
            const auto sep = t.find_first_of("=:");
            const std::string_view key = sep == std::string_view::npos ? std::string_view{} : trim(t.substr(0, sep));
            if (key.empty())
                throw SettingsError("第 " + std::to_string(line_no) + " 行既不是节标题、注释，也不是“键 = 值”行");
            // A key line before the first section belongs nowhere: passed over.
            if (in_section) {
                // Trimming removes only blanks, so the first separator in the raw line is the same
                // one that was found in t.
                std::string_view untrimmed = line.substr(line.find_first_of("=:") + 1);
                if (!untrimmed.empty() && untrimmed.front() == ' ') untrimmed.remove_prefix(1);
                // For "Dir =  D:/a " with two blanks after the sign, the key is "dir", the value
                // "D:/a" and the untrimmed text " D:/a ".
                current->set(lower(key), std::string(trim(t.substr(sep + 1))), std::string(untrimmed));
            }
        }
        if (end == text.size()) break;
    }
    // Reached only when every line was accepted; both members move together so that the index
    // still fits its vector.
    sections_ = std::move(next.sections_);
    by_name_ = std::move(next.by_name_);
}

std::string Settings::to_text(std::string_view line_end) const
{
    std::string out;
    for (const auto& s : sections_) {
        out += '[';
        out += s.name;
        out += ']';
        out += line_end;
        for (const auto& e : s.entries) {
            out += e.key;
            out += " = ";
            out += e.value;
            out += line_end;
        }
        out += line_end;
    }
    return out;
}

bool Settings::has_section(const std::string& section) const { return find(section) != nullptr; }

void Settings::add_section(const std::string& section)
{
    if (has_line_break(section) || section.empty())
        throw SettingsError("节名无效：" + section);
    find_or_add(section);
}

void Settings::remove_section(const std::string& section)
{
    const auto it = by_name_.find(section);
    if (it == by_name_.end()) return;
    sections_.erase(sections_.begin() + std::ptrdiff_t(it->second));
    // Erasing shifts every later section down by one, so the old positions are stale and the index
    // is built anew.
    by_name_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) by_name_.emplace(sections_[i].name, i);
}

bool Settings::has_key(const std::string& section, const std::string& key) const
{
    return get(section, key).has_value();
}

std::optional<std::string> Settings::get(const std::string& section, const std::string& key) const
{
    const Section* s = find(section);
    if (!s) return std::nullopt;
    const Entry* e = s->find(lower(key));
    if (!e) return std::nullopt;
    return e->value;
}

std::optional<std::string> Settings::get_path(const std::string& section, const std::string& key) const
{
    const Section* s = find(section);
    if (!s) return std::nullopt;
    const Entry* e = s->find(lower(key));
    if (!e) return std::nullopt;
    return e->untrimmed ? *e->untrimmed : e->value;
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
    // Comes after the key and value checks, so that a refused entry leaves no empty section
    // behind. It also guarantees that the find below returns a section.
    add_section(section);
    find(section)->set(lower(key), value);
}

std::vector<std::string> Settings::sections() const
{
    std::vector<std::string> out;
    out.reserve(sections_.size());
    for (const auto& s : sections_) out.push_back(s.name);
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
