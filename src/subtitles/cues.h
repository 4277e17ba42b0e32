#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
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

// A failed extraction: which file and why.
class ExtractionError : public std::runtime_error {
public:
    ExtractionError(std::string file, std::string cause);
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }

private:
    std::string file_, cause_;
};

// Fills `texts` from "{draft}/draft_content.json". True when the draft holds a
// "subtitle" or "lyrics" material. Throws ExtractionError (a std::runtime_error) on the failures listed for it.
bool analyse_meta(const std::string& draft_path, std::vector<Cue>& texts);

}  // namespace clip::subtitles
