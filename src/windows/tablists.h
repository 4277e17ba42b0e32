#pragma once
// The lists each kind of tool tab keeps for the whole run: its draft groups
// and its folders. They outlive a closed toolbox, so a new tab of the same
// kind finds them as they were left. The program owns one TabLists beside its
// one store; each test makes its own.
#include "host/drafts.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace clip {

class PathManager;

enum class TabKind { Pack = 0, Import = 1, Subtitles = 2, Voice = 3 };

// The lists of one tab kind. Guarded by `m`, since the workers read them
// while the user-interface thread changes them.
// Lock order: the store's lock before `m`. A settings save holds the store's
// lock while it reads these lists, so nothing may call the store while it
// holds `m`.
struct TabState {
    std::mutex m;
    bool made = false;                 // filled with the first tab's entries
    std::vector<DraftGroup> groups;    // drafts_todo (draft_todo in the import tab), newest first
    std::vector<std::string> paths;    // export_path (meta_target in the import tab), newest first
    std::vector<std::string> import_path;  // import tab only

    std::vector<std::string> names();  // display names of `groups`
    // The first group whose display name is `name`; empty when none.
    DraftGroup lookup(const std::string& name);
    // The list that the kind's remember box saves: import_path in the import tab, else paths.
    std::vector<std::string> remembered(TabKind kind);
};

class TabLists {
public:
    TabState& operator[](TabKind kind) { return states_[static_cast<int>(kind)]; }

    // The lists a newly built tab of `kind` starts from. The first tab of a
    // kind finds the Desktop in them (the import tab: as its one draft entry
    // and its one remembered folder); the import tab's folder list is made
    // anew with every tab: "{first Cache folder}/metas".
    TabState& open(TabKind kind, const PathManager& store);

private:
    std::array<TabState, 4> states_;
};

}  // namespace clip
