#pragma once
// The cue list of one export run. Its buffers stay for the next draft, so a
// run over many drafts asks the system for fresh memory only once.
#include "subtitles/cues.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace clip::subtitles {

class CueList {
public:
    CueList();
    ~CueList();
    CueList(const CueList&) = delete;
    CueList& operator=(const CueList&) = delete;

    // Fills the list from "{draft}/draft_content.json" (emptied first). True
    // when the draft holds a "subtitle" or "lyrics" material. Throws FileError
    // on the failures listed for it. The cues stay valid until the next call.
    bool analyse_meta(const std::string& draft_path);
    // The same from the text of such a file held in memory; `file` names it in errors.
    bool analyse_json(std::string_view json, const std::string& file);

    const std::vector<Cue>& cues() const { return cues_; }

private:
    bool analyse(char* text, std::size_t size, const std::string& file);
    bool analyse_clean(char* text, std::size_t size, const std::string& file);
    struct Work;
    std::unique_ptr<Work> work_;
    std::vector<Cue> cues_;
};

}  // namespace clip::subtitles
