#pragma once
#include "core/reporter.h"

#include <string>

namespace clip::transfer {

// Writes the contents of `folder` (not the folder itself) as a Deflate zip at
// `archive`, under a temporary name renamed when complete. False when the user
// cancelled through the progress report (no archive is left). Throws on failure.
bool write_zip(const std::string& folder, const std::string& archive, Reporter& reporter);

}  // namespace clip::transfer
