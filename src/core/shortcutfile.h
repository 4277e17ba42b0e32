#pragma once
// Windows shell-link (.lnk) files: a header plus LinkInfo with the local base path.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace clip {

class ShortcutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a shortcut whose target is exactly `target` (UTF-8). Throws ShortcutError.
void write_shortcut(const std::filesystem::path& file, const std::string& target);
// The target stored in the shortcut. Throws ShortcutError on a damaged file.
std::string read_shortcut(const std::filesystem::path& file);

}  // namespace clip
