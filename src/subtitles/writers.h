#pragma once
#include "core/leftout.h"
#include "core/reporter.h"
#include "subtitles/cues.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace clip::subtitles {

// The plain text of every cue's content (a missing content gives an empty
// text), worked out on all cores the first time a writer asks, so that TXT
// and LRC of one run share them. Held in a few large blocks, not one string
// per cue. Refers to `texts`, which must outlive it.
class PlainTexts {
public:
    explicit PlainTexts(const std::vector<Cue>& texts) : texts_(texts) {}
    std::string_view operator[](std::size_t i);

private:
    struct Block {
        std::string text;
        std::vector<std::uint32_t> ends;  // end of each cue's text in `text`
    };
    void make();
    const std::vector<Cue>& texts_;
    std::vector<Block> blocks_;
    bool made_ = false;
};

// Each writes its file(s) into file_path for the draft named file_name and
// reports its start and finish status texts. Throw OperationError (draft
// file_name, the file, the cause) on failure; what was written stays.
void write_txt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_srt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_lrc(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_txt(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r);
void write_lrc(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r);
// The SRT file with each cue's plain text (as in TXT) instead of its markup,
// for players and sites that would show the markup; blank lines are left out,
// since a blank line ends an SRT cue.
void write_srt_plain(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
                     const std::string& file_path, Reporter& r);
// A font entry that is a link, a folder or names no file ("x/..", "x/") is
// skipped and named in `left_out` when given; a missing font is passed over.
// False when a stop was requested before every font was copied.
bool write_font(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r,
                LeftOut* left_out = nullptr);

}  // namespace clip::subtitles
