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
    // The parser sees a draft in pieces of about `piece` bytes, so that its own
    // buffers stay small whatever the size of the draft; the cues never depend on it.
    static constexpr std::size_t kDefaultPiece = std::size_t(256) << 10;
    explicit CueList(std::size_t piece = kDefaultPiece);
    ~CueList();
    CueList(const CueList&) = delete;
    CueList& operator=(const CueList&) = delete;

    // Fills the list from "{draft}/draft_content.json" (emptied first). True
    // when the draft holds a "subtitle" or "lyrics" material. Throws FileError
    // on the failures listed for it. The cues stay valid until the next call.
    bool extract(const std::string& draft_path);
    // The same from the text of such a file held in memory; `file` names it in errors.
    bool extract_json(std::string_view json, const std::string& file);

    const std::vector<Cue>& cues() const { return cues_; }

private:
    bool analyse(char* text, std::size_t size, const std::string& file);
    bool analyse_clean(char* text, std::size_t size, const std::string& file);
    // Moves the cues' texts that lie in `text` to its front, in order; returns
    // the bytes they take there.
    std::size_t pack_texts(char* text, std::size_t size);
    struct Work;
    std::size_t piece_;
    std::unique_ptr<Work> work_;
    std::vector<Cue> cues_;
};

}  // namespace clip::subtitles
