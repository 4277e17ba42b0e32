#pragma once
#include "host/drafts.h"
#include "core/fileerror.h"
#include "core/reporter.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clip::voice {

struct VoiceClip {
    int serial = 0;
    std::string txt;   // the item's name
    std::string path;  // "{draft}/textReading/{file}"
    std::string tune;  // the item's tone_type
};

// Fills `audios` from "{draft}/draft_content.json"; true when a clip was found.
// The clip file is the stored path's text after its last "/" or "\", taken
// from the draft's own textReading folder. Throws FileError when the content
// file is missing, unreadable, not JSON or not shaped as expected.
bool find_clips(const std::string& draft_path, std::vector<VoiceClip>& audios);
// The same from that file's text held in memory.
bool find_clips_in_json(std::string_view json, const std::string& draft_path, std::vector<VoiceClip>& audios);
// "{serial}-{txt}-{tune}.wav" made safe for a file name: \ / : * ? " < > |
// and control characters become "_", trailing dots and blanks go, and the
// text (then the voice) is shortened so that the name fits 255 bytes.
std::string clip_file_name(const VoiceClip& clip);

struct VoiceOptions {
    std::string export_dir;
    DraftGroup group;
    bool open_after = false;  // 完成后打开文件
    std::function<void()> save_settings;
};

// From "正在收集配音..." to "语音导出完毕！" (or what did not finish). The
// result lists the output folders, the clips left out, and the copies
// cancelled or stopped. Throws OperationError.
RunResult export_voice(const VoiceOptions& options, Reporter& reporter);

}  // namespace clip::voice
