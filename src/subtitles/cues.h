#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clip::subtitles {

struct TimeParts {
    std::string hours, minutes, seconds, milliseconds;
    bool operator==(const TimeParts&) const = default;
};
TimeParts time_parts(std::int64_t microseconds);

// Whole parts of a time; hours carry the sign of a time before zero.
struct TimeFields {
    std::int64_t hours = 0;
    int minutes = 0, seconds = 0, milliseconds = 0;
};
TimeFields time_fields(std::int64_t microseconds);

// One counted material. The texts are views into the storage of the CueList
// that made the cue (or of whoever built it) and live as long as it does.
struct Cue {
    int serial = 0;
    std::optional<std::string_view> content;
    std::optional<std::string_view> font_path;
    std::optional<std::int64_t> start;  // microseconds; absent together with end
    std::optional<std::int64_t> end;
};

}  // namespace clip::subtitles
