#pragma once
#include "core/reporter.h"
#include "subtitles/cues.h"

#include <string>
#include <vector>

namespace clip::subtitles {

// Each writes its file(s) into file_path for the draft named file_name and
// reports its start and finish status texts. Throw on failure.
void write_txt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_srt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_lrc(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);
void write_font(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r);

}  // namespace clip::subtitles
