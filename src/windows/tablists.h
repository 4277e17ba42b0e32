#pragma once
// The lists each kind of tool tab keeps for the whole run: its draft groups
// and its folders. They outlive a closed toolbox, so a new tab of the same
// kind finds them as they were left. The program owns one TabLists beside its
// one store; each test makes its own.
#include "host/drafts.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clip {

class PathManager;

// How a kind's lists start and which one its remember box saves. Every tool
// tab exports into a folder of its path box, except the import tab, whose
// path box holds the media folder and which remembers where packages were.
enum class ListStyle { Export, Import };

// The lists of one tab kind. Guarded by `m`, since the workers read them
// while the user-interface thread changes them.
// Lock order: the store's lock before `m`. A settings save holds the store's
// lock while it reads these lists, so nothing may call the store while it
// holds `m`.
struct TabState {
    std::mutex m;
    bool made = false;                 // filled with the first tab's entries
    ListStyle style = ListStyle::Export;  // set by the first tab
    std::vector<DraftGroup> groups;    // drafts_todo (draft_todo in the import tab), newest first
    std::vector<std::string> paths;    // export_path (meta_target in the import tab), newest first
    std::vector<std::string> import_path;  // import tab only

    std::vector<std::string> names();  // display names of `groups`
    // The first group whose display name is `name`; empty when none.
    DraftGroup lookup(const std::string& name);
    // The list that the kind's remember box saves: import_path in the import
    // tab, else paths. The caller holds `m`.
    std::vector<std::string>& remembered_list() { return style == ListStyle::Import ? import_path : paths; }
    // A copy of it, taken under `m`.
    std::vector<std::string> remembered();
};

// The kinds' lists by key (a tab's settings section names its kind), each
// made on first use and kept at one address for the whole run.
class TabLists {
public:
    // The lists of `key`; empty ones when no tab of it was built yet.
    TabState& operator[](const std::string& key);

    // The lists a newly built tab of `key` starts from. The first tab of a
    // kind finds the Desktop in them (the import style: as its one draft entry
    // and its one remembered folder); the import style's folder list is made
    // anew with every tab: "{first Cache folder}/metas".
    TabState& open(const std::string& key, ListStyle style, const PathManager& store);

private:
    // Guards the map alone, and is never held while another lock is taken.
    std::mutex m_;
    std::map<std::string, std::unique_ptr<TabState>, std::less<>> states_;
};

}  // namespace clip
