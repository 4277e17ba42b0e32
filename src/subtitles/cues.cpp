#include "subtitles/cues.h"

#include "core/errortext.h"
#include "core/jsonerror.h"
#include "core/u8path.h"

#include "core/filebuffer.h"
#include "subtitles/parallel.h"

#include <simdjson.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#ifdef __unix__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace simdjson;

namespace clip::subtitles {

namespace {

constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
constexpr std::int64_t kMicrosPerMinute = 60'000'000;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::string padded(std::int64_t v, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return buf;
}

// The whole file with simdjson's zeroed padding behind it.
struct JsonText {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

JsonText read_whole(const std::string& file)
{
    const fs::path p = to_path(file);
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (st.type() == fs::file_type::not_found) throw FileError(file, "文件不存在");
    if (ec) throw FileError(file, "无法读取：" + system_error_text(ec));
    if (st.type() == fs::file_type::directory) throw FileError(file, "这是一个文件夹，不是文件");

#ifdef __unix__
    struct Fd {
        int fd;
        ~Fd() { if (fd >= 0) ::close(fd); }
    } in{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw FileError(file, "无法打开：" + system_error_text(errno));
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) throw FileError(file, "无法读取：" + system_error_text(errno));
    JsonText text;
    text.size = static_cast<std::size_t>(info.st_size);
    text.data.reset(new (std::nothrow) char[text.size + SIMDJSON_PADDING]);
    if (!text.data) throw FileError(file, "内存不足");
    advise_huge_pages(text.data.get(), text.size);
    // Big files are read in parts on all cores: filling fresh memory is the slow part.
    std::atomic<int> read_error{0};
    std::atomic<bool> short_read{false};
    detail::parallel_blocks(text.size, std::size_t(32) << 20, [&] {
        return [&](std::size_t begin, std::size_t end) {
            while (begin < end) {
                const ssize_t got = ::pread(in.fd, text.data.get() + begin, end - begin, static_cast<off_t>(begin));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) read_error = errno;
                if (got <= 0) {
                    short_read = true;
                    return;
                }
                begin += static_cast<std::size_t>(got);
            }
        };
    });
    if (read_error) throw FileError(file, "读取失败：" + system_error_text(read_error));
    if (short_read) throw FileError(file, "读取失败：文件在读取时被改动");
#else
    std::ifstream in(p, std::ios::binary);
    if (!in) throw FileError(file, "无法打开：" + system_error_text(errno));
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) throw FileError(file, "无法读取文件长度");
    in.seekg(0, std::ios::beg);
    JsonText text;
    text.size = static_cast<std::size_t>(size);
    text.data.reset(new (std::nothrow) char[text.size + SIMDJSON_PADDING]);
    if (!text.data) throw FileError(file, "内存不足");
    in.read(text.data.get(), size);
    if (in.gcount() != size) throw FileError(file, "读取失败：" + system_error_text(errno));
#endif
    std::memset(text.data.get() + text.size, 0, SIMDJSON_PADDING);
    return text;
}

// Writes to every page of the spans on all cores, so that the kernel fills
// fresh memory in parallel rather than inside the single-threaded parse.
void prefault(std::initializer_list<std::pair<void*, std::size_t>> spans)
{
    constexpr std::size_t kPage = 4096, kBlock = std::size_t(4) << 20;
    std::vector<std::pair<char*, std::size_t>> blocks;
    for (const auto& [data, bytes] : spans)
        for (std::size_t off = 0; data && off < bytes; off += kBlock)
            blocks.emplace_back(static_cast<char*>(data) + off, std::min(kBlock, bytes - off));
    detail::parallel_blocks(blocks.size(), 1, [&] {
        return [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b)
                for (std::size_t off = 0; off < blocks[b].second; off += kPage) blocks[b].first[off] = 0;
        };
    });
}

// Sizes the parser for the file up front so that its big buffers get huge
// pages, and fills in advance about as much of them as a draft's JSON uses
// (tape and strings each near the file's size, structural indexes below it).
void prepare(dom::parser& parser, std::size_t size)
{
    if (size == 0 || parser.allocate(size) != SUCCESS || parser.doc.allocate(size) != SUCCESS) return;
    const std::size_t tape = (size + 3) * sizeof(std::uint64_t);
    const std::size_t strings = 5 * size / 3;
    const std::size_t structurals = (size + 2) * sizeof(std::uint32_t);
    std::uint32_t* const indexes = parser.implementation ? parser.implementation->structural_indexes.get() : nullptr;
    advise_huge_pages(parser.doc.tape.get(), tape);
    advise_huge_pages(parser.doc.string_buf.get(), strings);
    advise_huge_pages(indexes, structurals);
    if (size < (std::size_t(16) << 20)) return;
    prefault({{parser.doc.tape.get(), std::min(tape, size)},
              {parser.doc.string_buf.get(), std::min(strings, size + size / 8)},
              {indexes, std::min(structurals, size - size / 4)}});
}

// Microseconds as a whole number: an integer, a whole-valued double, or numeric text.
bool whole_micros(dom::element v, std::int64_t& out)
{
    switch (v.type()) {
    case dom::element_type::INT64:
        out = v.get_int64().value_unsafe();
        return true;
    case dom::element_type::UINT64:
        return false;  // beyond int64: no time of a real draft
    case dom::element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    case dom::element_type::STRING: {
        std::string_view s = v.get_string().value_unsafe();
        if (!s.empty() && s.front() == '+') {
            s.remove_prefix(1);
            if (s.empty() || s.front() < '0' || s.front() > '9') return false;
        }
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size();
    }
    default:
        return false;
    }
}

struct Times {
    std::int64_t start = 0, end = 0;
};

// A material's id or a segment's material_id as a lookup key; ids are strings
// in real drafts, other values compare by their JSON text.
std::string_view id_key(dom::element v, std::deque<std::string>& store)
{
    if (v.is_string()) return v.get_string().value_unsafe();
    std::string& k = store.emplace_back(1, '\x01');
    k += simdjson::minify(v);
    return k;
}

std::optional<std::string> copied_text(bool present, dom::element v)
{
    if (!present || v.is_null()) return std::nullopt;
    if (v.is_string()) return std::string(v.get_string().value_unsafe());
    return simdjson::minify(v);
}

bool is_type(dom::object obj, std::string_view want)
{
    std::string_view t;
    return obj.at_key("type").get(t) == SUCCESS && t == want;
}

// Fixed-width digits of a value known to fit.
std::string digits(std::int64_t v, int width)
{
    std::string s(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0 && v > 0; --i, v /= 10) s[static_cast<std::size_t>(i)] = char('0' + v % 10);
    return s;
}

// Material ids to the times of their last segment: open addressing over one
// flat array, so that a draft with a million cues costs a few cache misses per
// lookup and no allocation per id.
class IdIndex {
public:
    static constexpr std::uint32_t kNone = 0;

    explicit IdIndex(std::size_t expected)
    {
        std::size_t cap = 16;
        while (cap < expected * 2) cap *= 2;
        allocate(cap);
        times_.reserve(expected);
    }
    ~IdIndex() { std::free(slots_); }
    IdIndex(const IdIndex&) = delete;
    IdIndex& operator=(const IdIndex&) = delete;

    // The entry of `key` (1 upward), added when new.
    std::uint32_t add(std::string_view key)
    {
        if ((times_.size() + 1) * 2 > mask_ + 1) grow();
        const std::uint64_t h = std::hash<std::string_view>{}(key);
        Slot* s = probe(key, h);
        if (s->entry == kNone) {
            times_.emplace_back();
            *s = {h, key.data(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(times_.size())};
        }
        return s->entry;
    }
    // The entry of `key`, or kNone.
    std::uint32_t find(std::string_view key) const { return probe(key, std::hash<std::string_view>{}(key))->entry; }
    std::optional<Times>& times(std::uint32_t entry) { return times_[entry - 1]; }

private:
    struct Slot {
        std::uint64_t hash;
        const char* data;
        std::uint32_t size;
        std::uint32_t entry;  // kNone: empty
    };

    void allocate(std::size_t cap)
    {
        // calloc hands out fresh zeroed pages: no pass over them to mark them empty.
        slots_ = static_cast<Slot*>(std::calloc(cap, sizeof(Slot)));
        if (!slots_) throw std::bad_alloc();
        advise_huge_pages(slots_, cap * sizeof(Slot));
        mask_ = cap - 1;
    }
    Slot* probe(std::string_view key, std::uint64_t h) const
    {
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot* s = slots_ + i;
            if (s->entry == kNone ||
                (s->hash == h && s->size == key.size() && std::memcmp(s->data, key.data(), key.size()) == 0))
                return s;
        }
    }
    void grow()
    {
        Slot* old = slots_;
        const std::size_t old_cap = mask_ + 1;
        allocate(old_cap * 2);
        for (std::size_t i = 0; i < old_cap; ++i) {
            if (old[i].entry == kNone) continue;
            std::size_t j = old[i].hash & mask_;
            while (slots_[j].entry != kNone) j = (j + 1) & mask_;
            slots_[j] = old[i];
        }
        std::free(old);
    }

    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    std::vector<std::optional<Times>> times_;
};

// The last matching segment of the text tracks, in track and then segment order.
// Every match is read, so a bad one fails even when a later one would do.
void find_segments(dom::element root, IdIndex& needed,
                   std::deque<std::string>& key_store, const std::string& file)
{
    dom::array tracks;
    if (root["tracks"].get(tracks) != SUCCESS) throw FileError(file, "缺少 tracks");
    for (dom::element te : tracks) {
        dom::object track;
        if (te.get(track) != SUCCESS || !is_type(track, "text")) continue;
        dom::array segments;
        if (track["segments"].get(segments) != SUCCESS) throw FileError(file, "文本轨道缺少 segments");
        for (dom::element se : segments) {
            dom::object seg;
            dom::element idv;
            if (se.get(seg) != SUCCESS || seg.at_key("material_id").get(idv) != SUCCESS) continue;
            const std::string_view key = id_key(idv, key_store);
            const std::uint32_t hit = needed.find(key);
            if (hit == IdIndex::kNone) continue;
            const auto fail = [&](const char* what) {
                throw FileError(file, std::string(what) + "（material_id " + std::string(key) + "）");
            };
            dom::object range;
            if (seg["target_timerange"].get(range) != SUCCESS) fail("字幕片段缺少 target_timerange");
            dom::element sv, dv;
            Times t;
            std::int64_t duration = 0;
            if (range["start"].get(sv) != SUCCESS || !whole_micros(sv, t.start)) fail("字幕片段的 start 不是整数");
            if (range["duration"].get(dv) != SUCCESS || !whole_micros(dv, duration)) fail("字幕片段的 duration 不是整数");
            constexpr auto kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
            if ((duration > 0 && t.start > kMax - duration) || (duration < 0 && t.start < kMin - duration))
                fail("字幕片段的结束时间超出范围");
            t.end = t.start + duration;
            needed.times(hit) = t;
        }
    }
}

}  // namespace

TimeParts time_parts(std::int64_t t)
{
    // Floor division with remainders that are never negative.
    std::int64_t hours = t / kMicrosPerHour;
    std::int64_t rest = t % kMicrosPerHour;
    if (rest < 0) {
        rest += kMicrosPerHour;
        --hours;
    }
    const std::int64_t minutes = rest / kMicrosPerMinute;
    rest %= kMicrosPerMinute;
    const std::int64_t seconds = rest / kMicrosPerSecond;
    rest %= kMicrosPerSecond;
    return {hours >= 0 && hours < 100 ? digits(hours, 2) : padded(hours, 2), digits(minutes, 2), digits(seconds, 2),
            digits(rest / 1000, 3)};
}

namespace {

// `padded`: SIMDJSON_PADDING readable bytes follow the text, so the parser
// need not copy it.
bool analyse_text(const char* data, std::size_t size, bool padded, const std::string& file, std::vector<Cue>& texts)
{
    texts.clear();
    dom::parser parser;
    prepare(parser, size);
    dom::element root;
    if (const auto err = parser.parse(data, size, !padded).get(root); err != SUCCESS) {
        if (err == UTF8_ERROR) throw FileError(file, "不是有效的 UTF-8 文本");
        if (err == MEMALLOC || err == CAPACITY) throw FileError(file, "无法解析：" + json_error_text(err));
        throw FileError(file, "不是有效的 JSON：" + json_error_text(err));
    }

    dom::object materials;
    if (root["materials"].get(materials) != SUCCESS) throw FileError(file, "缺少 materials");
    dom::array items;
    if (materials["texts"].get(items) != SUCCESS) throw FileError(file, "缺少 materials.texts");

    // First pass: the counted materials, their cues in order, and the ids they need times for.
    struct Counted {
        dom::element content, font;
        bool has_content = false, has_font = false;
        std::uint32_t entry = IdIndex::kNone;  // kNone: the material has no id
    };
    std::deque<std::string> key_store;
    IdIndex needed(items.size());
    std::vector<Counted> counted;
    counted.reserve(items.size());
    advise_huge_pages(counted.data(), counted.capacity() * sizeof(Counted));
    for (dom::element item : items) {
        dom::object m;
        if (item.get(m) != SUCCESS) continue;
        // One walk over the fields; the first of a repeated key counts.
        Counted c;
        dom::element type, id;
        bool has_type = false, has_id = false;
        for (dom::key_value_pair kv : m) {
            const std::string_view k = kv.key;
            if (k == "type" && !has_type) has_type = true, type = kv.value;
            else if (k == "id" && !has_id) has_id = true, id = kv.value;
            else if (k == "content" && !c.has_content) c.has_content = true, c.content = kv.value;
            else if (k == "font_path" && !c.has_font) c.has_font = true, c.font = kv.value;
        }
        std::string_view t;
        if (!has_type || type.get(t) != SUCCESS || (t != "subtitle" && t != "lyrics")) continue;
        if (has_id) c.entry = needed.add(id_key(id, key_store));
        counted.push_back(c);
    }
    if (counted.empty()) return false;

    find_segments(root, needed, key_store, file);

    // The cues; copying the texts is most of the work, so it runs on all cores.
    texts.reserve(counted.size());
    advise_huge_pages(texts.data(), texts.capacity() * sizeof(Cue));
    texts.resize(counted.size());
    detail::parallel_blocks(counted.size(), 4096, [&] {
        return [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                Cue& cue = texts[i];
                cue.serial = static_cast<int>(i + 1);
                cue.content = copied_text(counted[i].has_content, counted[i].content);
                cue.font_path = copied_text(counted[i].has_font, counted[i].font);
                if (counted[i].entry == IdIndex::kNone) continue;
                if (const auto& times = needed.times(counted[i].entry)) {
                    cue.start = time_parts(times->start);
                    cue.end = time_parts(times->end);
                }
            }
        };
    });
    return true;
}

}  // namespace

bool analyse_meta(const std::string& draft_path, std::vector<Cue>& texts)
{
    texts.clear();
    const std::string file = draft_path + "/draft_content.json";
    const JsonText json = read_whole(file);
    return analyse_text(json.data.get(), json.size, true, file, texts);
}

bool analyse_json(std::string_view json, const std::string& file, std::vector<Cue>& texts)
{
    return analyse_text(json.data(), json.size(), false, file, texts);
}

}  // namespace clip::subtitles
