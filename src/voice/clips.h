#pragma once
#include "core/drafts.h"
#include "core/reporter.h"

#include <functional>
#include <string>
#include <vector>

namespace clip::voice {

struct VoiceClip {
    int serial = 0;
    std::string txt;   // the item's name
    std::string path;  // "{draft}/textReading/{file}"
    std::string tune;  // the item's tone_type
};

// Fills `audios` from "{draft}/draft_content.json"; true when a clip was found.
bool analyse_meta(const std::string& draft_path, std::vector<VoiceClip>& audios);
// "{serial}-{txt}-{tune}.wav" made safe for a file name.
std::string clip_file_name(const VoiceClip& clip);

struct VoiceOptions {
    std::string export_dir;
    DraftGroup group;
    bool open_after = false;  // 完成后打开文件
    std::function<void()> save_settings;
};

// From "正在收集配音..." to "语音导出完毕！". Returns the output folders. Throws OperationError.
std::vector<std::string> export_voice(const VoiceOptions& options, Reporter& reporter);

}  // namespace clip::voice
