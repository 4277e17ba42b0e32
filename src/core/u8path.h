#pragma once
// The one way between the UTF-8 strings the program keeps and file-system paths.
// A path built from a plain std::string goes through the system's narrow code
// page on Windows and garbles every non-ASCII name; these go through UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace clip {

std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& path);

}  // namespace clip
