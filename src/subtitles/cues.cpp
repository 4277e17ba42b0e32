#include "subtitles/cues.h"

#include "subtitles/hugepages.h"

#include <simdjson.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace simdjson;

namespace clip::subtitles {

ExtractionError::ExtractionError(std::string file, std::string cause)
    : std::runtime_error(file + ": " + cause), file_(std::move(file)), cause_(std::move(cause)) {}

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

fs::path to_path(const std::string& utf8)
{
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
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
    if (st.type() == fs::file_type::not_found) throw ExtractionError(file, "文件不存在");
    if (ec) throw ExtractionError(file, "无法读取：" + ec.message());
    if (st.type() == fs::file_type::directory) throw ExtractionError(file, "这是一个文件夹，不是文件");

    std::ifstream in(p, std::ios::binary);
    if (!in) throw ExtractionError(file, std::string("无法打开：") + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) throw ExtractionError(file, "无法读取文件长度");
    in.seekg(0, std::ios::beg);
    JsonText text;
    text.size = static_cast<std::size_t>(size);
    text.data.reset(new (std::nothrow) char[text.size + SIMDJSON_PADDING]);
    if (!text.data) throw ExtractionError(file, "内存不足");
    detail::advise_huge_pages(text.data.get(), text.size);
    in.read(text.data.get(), size);
    if (in.gcount() != size) throw ExtractionError(file, std::string("读取失败：") + std::strerror(errno));
    std::memset(text.data.get() + text.size, 0, SIMDJSON_PADDING);
    return text;
}

// Sizes the parser for the file up front so that its big buffers get huge pages.
void prepare(dom::parser& parser, std::size_t size)
{
    if (size == 0 || parser.allocate(size) != SUCCESS || parser.doc.allocate(size) != SUCCESS) return;
    detail::advise_huge_pages(parser.doc.tape.get(), (size + 3) * sizeof(std::uint64_t));
    detail::advise_huge_pages(parser.doc.string_buf.get(), 5 * size / 3);
    if (parser.implementation)
        detail::advise_huge_pages(parser.implementation->structural_indexes.get(), (size + 2) * sizeof(std::uint32_t));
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

std::optional<std::string> copied_text(const dom::element* v)
{
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_string()) return std::string(v->get_string().value_unsafe());
    return simdjson::minify(*v);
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

struct Entry {
    std::optional<Times> times;
};

// The last matching segment of the text tracks, in track and then segment order.
// Every match is read, so a bad one fails even when a later one would do.
void find_segments(dom::element root, std::unordered_map<std::string_view, Entry>& needed,
                   std::deque<std::string>& key_store, const std::string& file)
{
    dom::array tracks;
    if (root["tracks"].get(tracks) != SUCCESS) throw ExtractionError(file, "缺少 tracks");
    for (dom::element te : tracks) {
        dom::object track;
        if (te.get(track) != SUCCESS || !is_type(track, "text")) continue;
        dom::array segments;
        if (track["segments"].get(segments) != SUCCESS) throw ExtractionError(file, "文本轨道缺少 segments");
        for (dom::element se : segments) {
            dom::object seg;
            dom::element idv;
            if (se.get(seg) != SUCCESS || seg.at_key("material_id").get(idv) != SUCCESS) continue;
            const std::string_view key = id_key(idv, key_store);
            const auto hit = needed.find(key);
            if (hit == needed.end()) continue;
            const auto fail = [&](const char* what) {
                throw ExtractionError(file, std::string(what) + "（material_id " + std::string(key) + "）");
            };
            dom::object range;
            if (seg["target_timerange"].get(range) != SUCCESS) fail("字幕片段缺少 target_timerange");
            dom::element sv, dv;
            Times t;
            std::int64_t duration = 0;
            if (range["start"].get(sv) != SUCCESS || !whole_micros(sv, t.start)) fail("字幕片段的 start 不是整数");
            if (range["duration"].get(dv) != SUCCESS || !whole_micros(dv, duration)) fail("字幕片段的 duration 不是整数");
            if (__builtin_add_overflow(t.start, duration, &t.end)) fail("字幕片段的结束时间超出范围");
            hit->second.times = t;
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

bool analyse_meta(const std::string& draft_path, std::vector<Cue>& texts)
{
    texts.clear();
    const std::string file = draft_path + "/draft_content.json";
    const JsonText json = read_whole(file);

    dom::parser parser;
    prepare(parser, json.size);
    dom::element root;
    if (const auto err = parser.parse(json.data.get(), json.size, false).get(root); err != SUCCESS) {
        if (err == UTF8_ERROR) throw ExtractionError(file, "不是有效的 UTF-8 文本");
        if (err == MEMALLOC || err == CAPACITY) throw ExtractionError(file, std::string("无法解析：") + error_message(err));
        throw ExtractionError(file, std::string("不是有效的 JSON：") + error_message(err));
    }

    dom::object materials;
    if (root["materials"].get(materials) != SUCCESS) throw ExtractionError(file, "缺少 materials");
    dom::array items;
    if (materials["texts"].get(items) != SUCCESS) throw ExtractionError(file, "缺少 materials.texts");

    // Pass 1: the cues without times, and the ids they need times for.
    std::deque<std::string> key_store;
    std::unordered_map<std::string_view, Entry> needed;
    needed.reserve(items.size());
    std::vector<Entry*> cue_times;  // per cue; null: the material has no id
    texts.reserve(items.size());
    detail::advise_huge_pages(texts.data(), texts.capacity() * sizeof(Cue));
    int serial = 1;
    for (dom::element item : items) {
        dom::object m;
        if (item.get(m) != SUCCESS) continue;
        // One walk over the fields; the first of a repeated key counts.
        const dom::element *type = nullptr, *id = nullptr, *content = nullptr, *font = nullptr;
        dom::element fields[4];
        for (dom::key_value_pair kv : m) {
            const std::string_view k = kv.key;
            if (k == "type" && !type) type = &(fields[0] = kv.value);
            else if (k == "id" && !id) id = &(fields[1] = kv.value);
            else if (k == "content" && !content) content = &(fields[2] = kv.value);
            else if (k == "font_path" && !font) font = &(fields[3] = kv.value);
        }
        std::string_view t;
        if (!type || type->get(t) != SUCCESS || (t != "subtitle" && t != "lyrics")) continue;
        Cue& cue = texts.emplace_back();
        cue.serial = serial++;
        cue.content = copied_text(content);
        cue.font_path = copied_text(font);
        cue_times.push_back(id ? &needed[id_key(*id, key_store)] : nullptr);
    }
    if (texts.empty()) return false;

    try {
        find_segments(root, needed, key_store, file);
    } catch (...) {
        texts.clear();
        throw;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (cue_times[i] && cue_times[i]->times) {
            texts[i].start = time_parts(cue_times[i]->times->start);
            texts[i].end = time_parts(cue_times[i]->times->end);
        }
    }
    return true;
}

}  // namespace clip::subtitles
