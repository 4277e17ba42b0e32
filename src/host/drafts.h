#pragma once
// Draft groups and the shortcut folder.
#include "core/paths.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clip {

// An ordered, fixed sequence of draft folder paths chosen together.
using DraftGroup = std::vector<std::string>;

// Last components of the group's folders joined with ",".
std::string display_name(const DraftGroup& group);
std::vector<std::string> names2name(const std::vector<DraftGroup>& groups);
// First group whose display name equals `name`; nullptr when none.
const DraftGroup* find_group(const std::vector<DraftGroup>& groups, const std::string& name);

// Deletes and recreates `preview_dir`, then writes a shortcut for every
// folder of every root, target "{root}/{name}": "{name}.lnk" for the first
// folder of a name in root order, "{name} ({root's folder name}).lnk" (with a
// number when that is taken) for a folder of the same name in a later root.
// Throws FileError when the folder cannot be deleted or created; unreadable
// roots are skipped.
// A folder whose shortcut cannot be written (a name too long for a file name,
// a name that is not UTF-8) is passed over; the result lists each one as
// "{target}：{cause}" so that the caller can tell the user.
std::vector<std::string> rebuild_shortcuts(const std::filesystem::path& preview_dir, const std::vector<std::string>& roots);

}  // namespace clip
