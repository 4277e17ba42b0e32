#include "subtitles/cues.h"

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

padded_string read_whole(const std::string& file)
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
    padded_string buf(static_cast<std::size_t>(size));
    if (size > 0 && buf.data() == nullptr) throw ExtractionError(file, "内存不足");
    in.read(buf.data(), size);
    if (in.gcount() != size) throw ExtractionError(file, std::string("读取失败：") + std::strerror(errno));
    return buf;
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
bool id_key(dom::object obj, std::string_view field, std::deque<std::string>& store, std::string_view& key)
{
    dom::element v;
    if (obj.at_key(field).get(v) != SUCCESS) return false;
    if (v.is_string()) {
        key = v.get_string().value_unsafe();
        return true;
    }
    store.push_back("\x01" + simdjson::minify(v));
    key = store.back();
    return true;
}

std::optional<std::string> copied_text(dom::object obj, std::string_view field)
{
    dom::element v;
    if (obj.at_key(field).get(v) != SUCCESS || v.is_null()) return std::nullopt;
    if (v.is_string()) return std::string(v.get_string().value_unsafe());
    return simdjson::minify(v);
}

bool is_type(dom::object obj, std::string_view a, std::string_view b = {})
{
    std::string_view t;
    if (obj.at_key("type").get(t) != SUCCESS) return false;
    return t == a || (!b.empty() && t == b);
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
    return {padded(hours, 2), padded(minutes, 2), padded(seconds, 2), padded(rest / 1000, 3)};
}

bool analyse_meta(const std::string& draft_path, std::vector<Cue>& texts)
{
    texts.clear();
    const std::string file = draft_path + "/draft_content.json";
    const padded_string json = read_whole(file);

    dom::parser parser;
    dom::element root;
    if (const auto err = parser.parse(json).get(root); err != SUCCESS) {
        if (err == UTF8_ERROR) throw ExtractionError(file, "不是有效的 UTF-8 文本");
        if (err == MEMALLOC || err == CAPACITY) throw ExtractionError(file, std::string("无法解析：") + error_message(err));
        throw ExtractionError(file, std::string("不是有效的 JSON：") + error_message(err));
    }

    dom::object materials;
    if (root["materials"].get(materials) != SUCCESS) throw ExtractionError(file, "缺少 materials");
    dom::array items;
    if (materials["texts"].get(items) != SUCCESS) throw ExtractionError(file, "缺少 materials.texts");

    // Pass 1: the counted materials and the ids they need times for.
    std::deque<std::string> key_store;
    std::vector<dom::object> counted;
    std::vector<std::optional<std::string_view>> counted_keys;  // none: no id
    std::unordered_map<std::string_view, std::optional<Times>> needed;
    for (dom::element item : items) {
        dom::object m;
        if (item.get(m) != SUCCESS || !is_type(m, "subtitle", "lyrics")) continue;
        std::string_view key;
        const bool has_id = id_key(m, "id", key_store, key);
        counted.push_back(m);
        counted_keys.push_back(has_id ? std::optional(key) : std::nullopt);
        if (has_id) needed.try_emplace(key);
    }
    if (counted.empty()) return false;

    // Pass 2: the last matching segment of the text tracks, in track and segment order.
    dom::array tracks;
    if (root["tracks"].get(tracks) != SUCCESS) throw ExtractionError(file, "缺少 tracks");
    for (dom::element te : tracks) {
        dom::object track;
        if (te.get(track) != SUCCESS || !is_type(track, "text")) continue;
        dom::array segments;
        if (track["segments"].get(segments) != SUCCESS) throw ExtractionError(file, "文本轨道缺少 segments");
        for (dom::element se : segments) {
            dom::object seg;
            if (se.get(seg) != SUCCESS) continue;
            std::string_view key;
            if (!id_key(seg, "material_id", key_store, key)) continue;
            const auto hit = needed.find(key);
            if (hit == needed.end()) continue;
            dom::object range;
            if (seg["target_timerange"].get(range) != SUCCESS)
                throw ExtractionError(file, "字幕片段缺少 target_timerange（material_id " + std::string(key) + "）");
            dom::element sv, dv;
            Times t;
            std::int64_t duration = 0;
            if (range["start"].get(sv) != SUCCESS || !whole_micros(sv, t.start))
                throw ExtractionError(file, "字幕片段的 start 不是整数（material_id " + std::string(key) + "）");
            if (range["duration"].get(dv) != SUCCESS || !whole_micros(dv, duration))
                throw ExtractionError(file, "字幕片段的 duration 不是整数（material_id " + std::string(key) + "）");
            if (__builtin_add_overflow(t.start, duration, &t.end))
                throw ExtractionError(file, "字幕片段的结束时间超出范围（material_id " + std::string(key) + "）");
            hit->second = t;
        }
    }

    // Pass 3: the cues, in material order.
    texts.reserve(counted.size());
    int serial = 1;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        Cue cue;
        cue.serial = serial++;
        cue.content = copied_text(counted[i], "content");
        cue.font_path = copied_text(counted[i], "font_path");
        if (counted_keys[i]) {
            if (const auto& t = needed.find(*counted_keys[i])->second) {
                cue.start = time_parts(t->start);
                cue.end = time_parts(t->end);
            }
        }
        texts.push_back(std::move(cue));
    }
    return true;
}

}  // namespace clip::subtitles
