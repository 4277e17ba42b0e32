#pragma once
// Which install of the host editor a working folder belongs to. The folder
// rules place a Cache folder at MontaviPro/User Data/Cache and a Resources
// folder at MontaviPro/<version>/Resources or MontaviPro/Apps/<version>/Resources:
// the folders of one install share that MontaviPro folder, and so does a
// Draft root kept inside it (MontaviPro/User Data/Projects/com.quintamo.draft).
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace clip {

// The MontaviPro folder that holds `path` (its nearest ancestor of that name),
// as a prefix of `path`; empty when `path` is not of kind `kind` or lies in
// no such folder (a Draft root the user keeps elsewhere).
std::string installation_of(const std::string& path, int kind);

// True when two of the folders (by kind) lie in installs that differ; a
// folder of no known install mixes with none.
bool mixes_installations(const std::array<std::string, 3>& folders);

// The first entry of `list` (folders of kind `kind`) in the install `base`.
std::optional<std::size_t> first_in_installation(const std::vector<std::string>& list, int kind, const std::string& base);

}  // namespace clip
