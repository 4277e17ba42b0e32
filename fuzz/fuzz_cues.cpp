// Cue extraction on any draft_content.json: a FileError or one cue per
// subtitle or lyrics material, numbered 1..n, times present in pairs and
// written as digits. The parser sees the text in pieces: with pieces of a few
// bytes the outcome is the same as with the usual size, and a text the parser
// reads whole as JSON is never refused as JSON.
#include "subtitles/cuelist.h"
#include "core/fileerror.h"
#include "fuzzsupport.h"

#include <simdjson.h>

namespace {

// Decimal digits, at least `width` of them; hours of a negative time carry a "-".
bool digits_only(const std::string& s, std::size_t width, bool sign_allowed = false)
{
    std::size_t i = sign_allowed && !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() - i < width - i || i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void check_time(const clip::subtitles::TimeParts& t)
{
    FUZZ_CHECK(digits_only(t.hours, 2, true));
    FUZZ_CHECK(t.minutes.size() == 2 && t.minutes < "60" && digits_only(t.minutes, 2));
    FUZZ_CHECK(t.seconds.size() == 2 && t.seconds < "60" && digits_only(t.seconds, 2));
    FUZZ_CHECK(t.milliseconds.size() == 3 && digits_only(t.milliseconds, 3));
}

// The materials that count, found independently of the extraction.
std::size_t counted_materials(std::string_view text)
{
    static simdjson::dom::parser parser;
    // A byte-order mark before the JSON is skipped, as the editor's files may carry one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    simdjson::padded_string json(text);
    simdjson::dom::element root;
    if (parser.parse(json).get(root)) return SIZE_MAX;
    simdjson::dom::array items;
    if (root["materials"]["texts"].get_array().get(items)) return SIZE_MAX;
    std::size_t n = 0;
    for (auto item : items) {
        simdjson::dom::object m;
        if (item.get_object().get(m)) continue;
        for (auto kv : m) {
            if (kv.key != "type") continue;
            std::string_view t;
            if (!kv.value.get_string().get(t) && (t == "subtitle" || t == "lyrics")) ++n;
            break;
        }
    }
    return n;
}

bool same_cues(const std::vector<clip::subtitles::Cue>& a, const std::vector<clip::subtitles::Cue>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].serial != b[i].serial || a[i].content != b[i].content || a[i].font_path != b[i].font_path ||
            a[i].start != b[i].start || a[i].end != b[i].end)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static clip::subtitles::CueList list;  // kept from input to input: stale cues must go
    static clip::subtitles::CueList small(7);
    const std::size_t expected = counted_materials(text);
    bool small_found = false;
    std::string small_error;
    try {
        small_found = small.extract_json(text, "draft_content.json");
    } catch (const clip::FileError& e) {
        small_error = e.cause();
        FUZZ_CHECK(!small_error.empty());
    }
    bool found;
    try {
        found = list.extract_json(text, "draft_content.json");
    } catch (const clip::FileError& e) {
        FUZZ_CHECK(list.cues().empty());
        FUZZ_CHECK(!small_error.empty());
        if (expected != SIZE_MAX)
            FUZZ_CHECK(e.cause().rfind("不是有效的 JSON", 0) != 0 && e.cause().rfind("不是有效的 UTF-8", 0) != 0);
        return 0;
    }
    FUZZ_CHECK(small_error.empty() && small_found == found && same_cues(small.cues(), list.cues()));
    const auto& cues = list.cues();
    FUZZ_CHECK(expected != SIZE_MAX);
    FUZZ_CHECK(found == (expected > 0));
    FUZZ_CHECK(cues.size() == expected);
    for (std::size_t i = 0; i < cues.size(); ++i) {
        FUZZ_CHECK(cues[i].serial == int(i + 1));
        FUZZ_CHECK(cues[i].start.has_value() == cues[i].end.has_value());
        if (cues[i].start) {
            check_time(clip::subtitles::time_parts(*cues[i].start));
            check_time(clip::subtitles::time_parts(*cues[i].end));
        }
    }
    return 0;
}
