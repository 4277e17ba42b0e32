#pragma once
#include "core/fileerror.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clip::subtitles {

struct TimeParts {
    std::string hours, minutes, seconds, milliseconds;
    bool operator==(const TimeParts&) const = default;
};
TimeParts time_parts(std::int64_t microseconds);

struct Cue {
    int serial = 0;
    std::optional<std::string> content;
    std::optional<std::string> font_path;
    std::optional<TimeParts> start;  // absent together with end
    std::optional<TimeParts> end;
};

// Fills `texts` from "{draft}/draft_content.json". True when the draft holds a
// "subtitle" or "lyrics" material. Throws FileError on the failures listed for it.
bool analyse_meta(const std::string& draft_path, std::vector<Cue>& texts);
// The same from the text of such a file held in memory; `file` names it in errors.
bool analyse_json(std::string_view json, const std::string& file, std::vector<Cue>& texts);

}  // namespace clip::subtitles
