#pragma once
// Windows shell-link (.lnk) files: a header plus LinkInfo with the local base path.
#include "core/fileerror.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace clip {

// The shortcut file and what is wrong with it.
class ShortcutError : public FileError {
public:
    using FileError::FileError;
};

// Writes a shortcut whose target is exactly `target` (UTF-8). Throws ShortcutError.
void write_shortcut(const std::filesystem::path& file, const std::string& target);
// The target stored in the shortcut. Throws ShortcutError on a damaged file.
std::string read_shortcut(const std::filesystem::path& file);

// The same in memory: the bytes of a shortcut to `target`, and the target
// stored in such bytes. `file` names them in errors. Throw ShortcutError.
std::string shortcut_bytes(const std::string& target, const std::filesystem::path& file = {});
std::string shortcut_target(std::string_view bytes, const std::filesystem::path& file = {});

}  // namespace clip
