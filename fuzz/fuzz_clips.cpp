// The voice clip scan on any draft_content.json: a FileError or clips
// numbered 1..n whose files lie directly in the draft's own textReading
// folder, and whose output names are safe file names ending in ".wav".
#include "voice/clips.h"
#include "core/fileerror.h"
#include "fuzzsupport.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The clips are named from the draft's path alone: no file is needed.
    const std::string draft = "/drafts/草稿 1";
    std::vector<clip::voice::VoiceClip> clips(1);  // a stale entry must go
    bool found;
    try {
        found = clip::voice::find_clips_in_json(std::string_view(reinterpret_cast<const char*>(data), size), draft, clips);
    } catch (const clip::FileError&) {
        return 0;
    }
    FUZZ_CHECK(found == !clips.empty());
    const std::string folder = draft + "/textReading/";
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        FUZZ_CHECK(c.serial == int(i + 1));
        FUZZ_CHECK(c.path.compare(0, folder.size(), folder) == 0);
        const std::string file = c.path.substr(folder.size());
        FUZZ_CHECK(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);

        const std::string name = clip::voice::clip_file_name(c);
        FUZZ_CHECK(name.size() <= 255);
        FUZZ_CHECK(name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0);
        FUZZ_CHECK(fuzz::valid_utf8(name));
        for (unsigned char ch : name) FUZZ_CHECK(ch >= 0x20 && ch != 0x7F && !std::strchr("\\/:*?\"<>|", ch));
        FUZZ_CHECK(name.compare(0, std::to_string(c.serial).size() + 1, std::to_string(c.serial) + "-") == 0);
    }
    return 0;
}
