#pragma once
#include "host/drafts.h"
#include "core/reporter.h"

#include <functional>
#include <string>
#include <vector>

namespace clip::subtitles {

struct SubtitleOptions {
    std::string export_dir;
    DraftGroup group;
    bool srt = false, lrc = false, font = false;
    bool srt_plain = false;  // the SRT file holds the plain text, not the editor's markup
    std::function<void()> save_settings;  // called for every draft that has cues, before its folder
};

// From "正在导出..." through every draft; the run's own cue list. The result
// lists the output folders in group order, the fonts left out, and where a
// stop (an interrupt, the program closing) ended the run. Throws OperationError.
RunResult export_subtitles(const SubtitleOptions& options, Reporter& reporter);

}  // namespace clip::subtitles
