#include "subtitles/cuelist.h"

#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/fileerror.h"
#include "core/jsonerror.h"
#include "core/platform/memory.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

using namespace simdjson;

namespace clip::subtitles {

namespace {

// As deep as the parser itself goes.
constexpr int kMaxDepth = 1024;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// Material ids to the times of their last segment: open addressing over one
// flat array, so that a draft with a million cues costs a few cache misses per
// lookup and no allocation per id. Keys are views that outlive the index.
class IdIndex {
public:
    static constexpr std::uint32_t kNone = 0;
    struct Times {
        std::int64_t start = 0, end = 0;
        bool set = false;
    };

    IdIndex() { allocate(1024); }
    ~IdIndex() { std::free(slots_); }
    IdIndex(const IdIndex&) = delete;
    IdIndex& operator=(const IdIndex&) = delete;

    // The entry of `key` (1 upward), added when new.
    std::uint32_t add(std::string_view key)
    {
        if ((times_.size() + 1) * 2 > mask_ + 1) grow();
        Slot* s = probe(key, hash(key));
        if (s->entry == kNone) {
            times_.emplace_back();
            *s = {key.data(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(times_.size())};
        }
        return s->entry;
    }
    // The entry of `key`, or kNone.
    std::uint32_t find(std::string_view key) const { return probe(key, hash(key))->entry; }
    Times& times(std::uint32_t entry) { return times_[entry - 1]; }

private:
    struct Slot {
        const char* data;
        std::uint32_t size;
        std::uint32_t entry;  // kNone: empty
    };
    static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void allocate(std::size_t cap)
    {
        // calloc hands out fresh zeroed pages: no pass over them to mark them empty.
        slots_ = static_cast<Slot*>(std::calloc(cap, sizeof(Slot)));
        if (!slots_) throw std::bad_alloc();
        platform::advise_huge_pages(slots_, cap * sizeof(Slot));
        mask_ = cap - 1;
    }
    Slot* probe(std::string_view key, std::uint64_t h) const
    {
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot* s = slots_ + i;
            if (s->entry == kNone || (s->size == key.size() && std::memcmp(s->data, key.data(), key.size()) == 0))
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
            std::size_t j = hash({old[i].data, old[i].size}) & mask_;
            while (slots_[j].entry != kNone) j = (j + 1) & mask_;
            slots_[j] = old[i];
        }
        std::free(old);
    }

    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    std::vector<Times> times_;
};

struct Range {
    std::size_t begin, end;
};

// Walks a whole JSON text without building it whole: the outer objects and
// arrays are followed here, every value inside them goes to simdjson's DOM
// parser in pieces of about `piece` bytes, so that every byte is still checked.
// Array elements are parsed in batches, in place: the delimiters around a
// batch become "[" and "]" for the parse and are put back afterwards.
class Walker {
public:
    Walker(char* text, std::size_t size, std::size_t piece, dom::parser& parser, const std::string& file)
        : piece_(piece), s_(text), n_(size), parser_(parser), file_(file)
    {
    }

    const std::size_t piece_;

    std::size_t skip_ws(std::size_t p) const
    {
        while (p < n_ && is_ws(s_[p])) ++p;
        return p;
    }

    [[noreturn]] void bad(simdjson::error_code code) const
    {
        if (code == UTF8_ERROR) throw FileError(file_, "不是有效的 UTF-8 文本");
        if (code == MEMALLOC || code == CAPACITY) throw FileError(file_, "无法解析：" + json_error_text(code));
        throw FileError(file_, "不是有效的 JSON：" + json_error_text(code));
    }

    // One past the end of the value that starts at p (no white space there).
    std::size_t value_end(std::size_t p) const
    {
        if (p >= n_) bad(TAPE_ERROR);
        const char c = s_[p];
        if (c == '"') return string_end(p);
        if (c == '{' || c == '[') {
            std::size_t depth = 0;
            for (std::size_t q = p; q < n_;) {
                const char d = s_[q];
                if (d == '"') {
                    q = string_end(q);
                    continue;
                }
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) return q + 1;
                }
                ++q;
            }
            bad(TAPE_ERROR);
        }
        std::size_t q = p;
        while (q < n_ && !is_ws(s_[q]) && s_[q] != ',' && s_[q] != ']' && s_[q] != '}' && s_[q] != ':') ++q;
        if (q == p) bad(TAPE_ERROR);
        return q;
    }

    // One whole value [a, b).
    dom::element parse(std::size_t a, std::size_t b)
    {
        dom::element el;
        if (const auto err = parser_.parse(s_ + a, b - a, false).get(el); err != SUCCESS) bad(err);
        return el;
    }

    // Checks the value [a, b) and nothing more.
    void check(std::size_t a, std::size_t b, int depth = 0)
    {
        if (b - a <= piece_ || (s_[a] != '{' && s_[a] != '[')) {
            parse(a, b);
            return;
        }
        if (depth > kMaxDepth) bad(DEPTH_ERROR);
        if (s_[a] == '{')
            members(a, [&](std::string_view, std::size_t vb, std::size_t ve) { check(vb, ve, depth + 1); });
        else
            batches(a, nullptr, depth);
    }

    // f(key, value begin, value end) for each member of the object at p; returns its end.
    template <class F>
    std::size_t members(std::size_t p, F&& f)
    {
        std::size_t q = skip_ws(p + 1);
        if (q < n_ && s_[q] == '}') return q + 1;
        for (;;) {
            if (q >= n_ || s_[q] != '"') bad(TAPE_ERROR);
            const std::size_t key_end = string_end(q);
            key_ = key_text(q, key_end);
            q = skip_ws(key_end);
            if (q >= n_ || s_[q] != ':') bad(TAPE_ERROR);
            const std::size_t vb = skip_ws(q + 1);
            const std::size_t ve = value_end(vb);
            f(std::string_view(key_), vb, ve);
            q = skip_ws(ve);
            if (q < n_ && s_[q] == ',') {
                q = skip_ws(q + 1);
                continue;
            }
            if (q < n_ && s_[q] == '}') return q + 1;
            bad(TAPE_ERROR);
        }
    }

    // The elements of the array at p, parsed in batches; each batch goes to
    // `batch` (the parsed array and the elements' places in the text) when
    // given, and is only checked otherwise. Returns the array's end.
    using Batch = std::function<void(dom::array, const std::vector<Range>&)>;
    std::size_t batches(std::size_t p, const Batch* batch, int depth = 0)
    {
        std::vector<Range> ranges;
        const auto flush = [&] {
            if (ranges.empty()) return;
            const std::size_t a = ranges.front().begin - 1, b = ranges.back().end;
            const char keep_a = s_[a], keep_b = s_[b];
            s_[a] = '[';
            s_[b] = ']';
            dom::element el;
            const auto err = parser_.parse(s_ + a, b + 1 - a, false).get(el);
            s_[a] = keep_a;
            s_[b] = keep_b;
            if (err != SUCCESS) bad(err);
            if (batch) (*batch)(el.get_array().value_unsafe(), ranges);
            ranges.clear();
        };
        std::size_t q = skip_ws(p + 1);
        if (q < n_ && s_[q] == ']') return q + 1;
        for (;;) {
            const std::size_t e = value_end(q);
            if (!batch && e - q > piece_ && (s_[q] == '{' || s_[q] == '[')) {
                // Too big for one piece, and only checked: its own parts go in pieces.
                flush();
                if (depth > kMaxDepth) bad(DEPTH_ERROR);
                check(q, e, depth + 1);
            } else {
                ranges.push_back({q, e});
            }
            q = skip_ws(e);
            if (q >= n_ || (s_[q] != ',' && s_[q] != ']')) bad(TAPE_ERROR);
            const bool last = s_[q] == ']';
            if (last || (!ranges.empty() && e - ranges.front().begin >= piece_)) flush();
            if (last) return q + 1;
            q = skip_ws(q + 1);
        }
    }

private:
    std::size_t string_end(std::size_t p) const
    {
        for (std::size_t q = p + 1;;) {
            const void* hit = q < n_ ? std::memchr(s_ + q, '"', n_ - q) : nullptr;
            if (!hit) bad(UNCLOSED_STRING);
            const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(hit) - s_);
            std::size_t k = e;
            while (k > p + 1 && s_[k - 1] == '\\') --k;
            if ((e - k) % 2 == 0) return e + 1;
            q = e + 1;
        }
    }

    // A key as JSON reads it; the parser checks its escapes.
    std::string key_text(std::size_t a, std::size_t b)
    {
        if (std::memchr(s_ + a + 1, '\\', b - a - 2) == nullptr) {
            bool plain = true;
            for (std::size_t i = a + 1; i + 1 < b && plain; ++i) plain = static_cast<unsigned char>(s_[i]) >= 0x20;
            if (plain) return std::string(s_ + a + 1, b - a - 2);
        }
        std::string_view k;
        if (const auto err = parse(a, b).get(k); err != SUCCESS) bad(err);
        return std::string(k);
    }

    char* s_;
    std::size_t n_;
    dom::parser& parser_;
    const std::string& file_;
    std::string key_;
};

}  // namespace

struct CueList::Work {
    FileBuffer file;
    dom::parser parser;
    std::deque<std::string> store;  // texts of values that are not strings
    std::vector<std::uint32_t> entries;
    std::string copy;  // a text given in memory
};

CueList::CueList(std::size_t piece) : piece_(std::max<std::size_t>(piece, 1)), work_(std::make_unique<Work>()) {}
CueList::~CueList() = default;

bool CueList::extract(const std::string& draft_path)
{
    cues_.clear();
    Work& w = *work_;
    const std::string file = draft_path + "/draft_content.json";
    if (const std::error_code ec = w.file.read(file, SIMDJSON_PADDING)) {
        if (ec == std::errc::no_such_file_or_directory) throw FileError(file, "文件不存在");
        if (ec == std::errc::is_a_directory) throw FileError(file, "这是一个文件夹，不是文件");
        if (ec == std::errc::not_enough_memory) throw FileError(file, "内存不足");
        throw FileError(file, "无法读取：" + system_error_text(ec));
    }
    if (!analyse_clean(w.file.data(), w.file.size(), file)) return false;
    // Only the cues' texts are needed from here on: packed at the front, the
    // rest of the draft's memory goes back before the plain texts and the
    // files are made.
    w.file.release_after(pack_texts(w.file.data(), w.file.size()));
    return true;
}

std::size_t CueList::pack_texts(char* text, std::size_t size)
{
    const auto inside = [&](const std::optional<std::string_view>& v) {
        return v && v->data() >= text && v->data() < text + size;
    };
    // They were kept in order, one after the other; anything else keeps the whole text.
    const char* end = text;
    for (const Cue& c : cues_) {
        for (const auto* v : {&c.content, &c.font_path}) {
            if (!inside(*v)) continue;
            if ((*v)->data() < end) return size;
            end = (*v)->data() + (*v)->size();
        }
    }
    char* to = text;
    for (Cue& c : cues_) {
        for (auto* v : {&c.content, &c.font_path}) {
            if (!inside(*v)) continue;
            std::memmove(to, (*v)->data(), (*v)->size());
            *v = std::string_view(to, (*v)->size());
            to += (*v)->size();
        }
    }
    return std::size_t(to - text);
}

bool CueList::extract_json(std::string_view json, const std::string& file)
{
    cues_.clear();
    // The walk works in place: a copy of the text, with the parser's padding.
    std::string& text = work_->copy;
    text.assign(json);
    text.append(SIMDJSON_PADDING, '\0');
    return analyse_clean(text.data(), json.size(), file);
}

bool CueList::analyse_clean(char* text, std::size_t size, const std::string& file)
{
    // A byte-order mark is not part of the JSON text (the pack reads it so too).
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        size -= 3;
    }
    try {
        return analyse(text, size, file);
    } catch (...) {
        cues_.clear();  // a failed draft leaves no cue behind
        throw;
    }
}

bool CueList::analyse(char* const s, const std::size_t n, const std::string& file)
{
    Work& w = *work_;
    w.store.clear();
    w.entries.clear();
    if (!simdjson::validate_utf8(s, n)) throw FileError(file, "不是有效的 UTF-8 文本");

    Walker walk(s, n, piece_, w.parser, file);
    IdIndex index;
    std::string failure;  // the first missing or bad part; the whole text is still checked
    const auto fail = [&](std::string cause) {
        if (failure.empty()) failure = std::move(cause);
    };

    // A counted material's texts move to the front of its own place in the
    // text (never longer unescaped than escaped), so they live as long as the
    // buffer and cost nothing more.
    const Walker::Batch materials = [&](dom::array items, const std::vector<Range>& ranges) {
        if (!failure.empty()) return;
        std::size_t i = 0;
        for (dom::element item : items) {
            char* place = s + ranges[i++].begin;
            dom::object m;
            if (item.get(m) != SUCCESS) continue;
            // One walk over the fields; the first of a repeated key counts.
            dom::element type, id, content, font;
            bool has_type = false, has_id = false, has_content = false, has_font = false;
            for (dom::key_value_pair kv : m) {
                const std::string_view k = kv.key;
                if (k == "type" && !has_type) has_type = true, type = kv.value;
                else if (k == "id" && !has_id) has_id = true, id = kv.value;
                else if (k == "content" && !has_content) has_content = true, content = kv.value;
                else if (k == "font_path" && !has_font) has_font = true, font = kv.value;
            }
            std::string_view t;
            if (!has_type || type.get(t) != SUCCESS || (t != "subtitle" && t != "lyrics")) continue;
            const auto keep = [&](dom::element v, std::string_view prefix = {}) -> std::string_view {
                std::string_view text;
                if (v.get(text) == SUCCESS && prefix.empty()) {
                    std::memmove(place, text.data(), text.size());
                    const std::string_view kept(place, text.size());
                    place += text.size();
                    return kept;
                }
                std::string& copy = w.store.emplace_back(prefix);
                copy += simdjson::minify(v);
                return copy;
            };
            Cue cue;
            cue.serial = static_cast<int>(cues_.size() + 1);
            if (has_content && !content.is_null()) cue.content = keep(content);
            if (has_font && !font.is_null()) cue.font_path = keep(font);
            // Ids are strings in real drafts; other values compare by their JSON text.
            std::uint32_t entry = IdIndex::kNone;
            if (has_id) entry = index.add(id.is_string() ? keep(id) : keep(id, "\x01"));
            cues_.push_back(cue);
            w.entries.push_back(entry);
        }
    };

    // The last matching segment of the text tracks, in track and then segment
    // order. Every match is read, so a bad one fails even when a later one would do.
    std::string other_key;
    const Walker::Batch segments = [&](dom::array items, const std::vector<Range>&) {
        for (dom::element se : items) {
            if (!failure.empty()) return;
            dom::object seg;
            dom::element idv;
            if (se.get(seg) != SUCCESS || seg.at_key("material_id").get(idv) != SUCCESS) continue;
            std::string_view key;
            if (idv.get(key) != SUCCESS) {
                other_key.assign(1, '\x01');
                other_key += simdjson::minify(idv);
                key = other_key;
            }
            const std::uint32_t hit = index.find(key);
            if (hit == IdIndex::kNone) continue;
            const auto bad_segment = [&](const char* what) {
                fail(std::string(what) + "（material_id " + std::string(key) + "）");
            };
            dom::object range;
            if (seg["target_timerange"].get(range) != SUCCESS) return bad_segment("字幕片段缺少 target_timerange");
            dom::element sv, dv;
            std::int64_t start = 0, duration = 0;
            if (range["start"].get(sv) != SUCCESS || !whole_micros(sv, start))
                return bad_segment("字幕片段的 start 不是整数");
            if (range["duration"].get(dv) != SUCCESS || !whole_micros(dv, duration))
                return bad_segment("字幕片段的 duration 不是整数");
            constexpr auto kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
            if ((duration > 0 && start > kMax - duration) || (duration < 0 && start < kMin - duration))
                return bad_segment("字幕片段的结束时间超出范围");
            index.times(hit) = {start, start + duration, true};
        }
    };

    const auto walk_materials = [&](std::size_t vb, std::size_t ve) {
        if (s[vb] != '{') {
            walk.check(vb, ve);
            return fail("缺少 materials");
        }
        bool seen = false;
        walk.members(vb, [&](std::string_view key, std::size_t b, std::size_t e) {
            if (key != "texts" || seen) return walk.check(b, e);
            seen = true;
            if (s[b] != '[') {
                walk.check(b, e);
                return fail("缺少 materials.texts");
            }
            walk.batches(b, &materials);
        });
        if (!seen) fail("缺少 materials.texts");
    };

    const auto walk_tracks = [&](std::size_t vb, std::size_t ve) {
        if (s[vb] != '[') {
            walk.check(vb, ve);
            return fail("缺少 tracks");
        }
        // Tracks one by one: a track's segments may be most of the file.
        std::size_t q = walk.skip_ws(vb + 1);
        if (s[q] == ']') return;
        for (;;) {
            const std::size_t e = walk.value_end(q);
            if (s[q] != '{') {
                walk.check(q, e);
            } else {
                std::optional<Range> type, segs;
                walk.members(q, [&](std::string_view key, std::size_t b, std::size_t f) {
                    if (key == "type" && !type) type = Range{b, f};
                    else if (key == "segments" && !segs) segs = Range{b, f};
                    else walk.check(b, f);
                });
                bool text = false;
                // "text" written with every letter escaped takes 26 bytes.
                if (type && type->end - type->begin > 26) {
                    walk.check(type->begin, type->end);  // too long for "text"
                } else if (type) {
                    std::string_view t;
                    text = walk.parse(type->begin, type->end).get(t) == SUCCESS && t == "text";
                }
                if (!text || !failure.empty()) {
                    if (segs) walk.check(segs->begin, segs->end);
                } else if (!segs || s[segs->begin] != '[') {
                    if (segs) walk.check(segs->begin, segs->end);
                    fail("文本轨道缺少 segments");
                } else {
                    walk.batches(segs->begin, &segments);
                }
            }
            q = walk.skip_ws(e);
            if (q >= n || (s[q] != ',' && s[q] != ']')) walk.bad(TAPE_ERROR);
            if (s[q] == ']') return;
            q = walk.skip_ws(q + 1);
        }
    };

    const std::size_t root = walk.skip_ws(0);
    if (root >= n) walk.bad(EMPTY);
    const std::size_t root_end = walk.value_end(root);
    if (walk.skip_ws(root_end) != n) walk.bad(TRAILING_CONTENT);
    bool has_materials = false, tracks_done = false;
    std::optional<Range> tracks;
    const auto tracks_now = [&] {
        if (!cues_.empty() && failure.empty()) walk_tracks(tracks->begin, tracks->end);
        else walk.check(tracks->begin, tracks->end);  // no cue needs them
        tracks_done = true;
    };
    if (s[root] != '{') {
        walk.check(root, root_end);
    } else {
        walk.members(root, [&](std::string_view key, std::size_t b, std::size_t e) {
            if (key == "materials" && !has_materials) {
                has_materials = true;
                walk_materials(b, e);
            } else if (key == "tracks" && !tracks) {
                tracks = Range{b, e};
                if (has_materials) tracks_now();
            } else {
                walk.check(b, e);
            }
        });
    }
    if (!has_materials) fail("缺少 materials");
    if (tracks && !tracks_done) tracks_now();  // they came before the materials
    if (!tracks && !cues_.empty()) fail("缺少 tracks");
    if (!failure.empty()) {
        cues_.clear();
        throw FileError(file, failure);
    }
    for (std::size_t i = 0; i < cues_.size(); ++i) {
        if (w.entries[i] == IdIndex::kNone) continue;
        const IdIndex::Times& t = index.times(w.entries[i]);
        if (!t.set) continue;
        cues_[i].start = t.start;
        cues_[i].end = t.end;
    }
    return !cues_.empty();
}

}  // namespace clip::subtitles
