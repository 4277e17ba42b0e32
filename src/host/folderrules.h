#pragma once
// Which folder is a Draft root, a Cache folder or a Resources folder.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace clip {

enum FolderKind : int { kDraft = 0, kCache = 1, kResources = 2 };

// The stored patterns, character for character (backslash-separated paths).
const std::array<std::vector<std::string>, 3>& rule();
// "Draft", "Cache", "Resources".
const char* kind_name(int kind);
// True when a pattern of kind `position` matches the whole path, the
// platform separator read as the patterns' backslash; case-sensitive.
bool is_match(const std::string& path_str, int position);
// Cheap literal test on the path's last component: false means no kind can match.
bool may_match_any(std::string_view path);

}  // namespace clip
