#pragma once
// The cue list of one export run. Its buffers stay for the next draft, so a
// run over many drafts asks the system for fresh memory only once.
#include "subtitles/cues.h"

#include <memory>
#include <string>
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

    const std::vector<Cue>& cues() const { return cues_; }

private:
    struct Work;
    std::unique_ptr<Work> work_;
    std::vector<Cue> cues_;
};

}  // namespace clip::subtitles
