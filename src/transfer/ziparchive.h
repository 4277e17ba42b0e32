#pragma once
#include "core/fileerror.h"
#include "core/leftout.h"
#include "core/reporter.h"

#include <string>

namespace clip::transfer {

// Writes the contents of `folder` (not the folder itself) as a Deflate zip at
// `archive`, under a temporary name renamed when complete. False when the user
// cancelled through the progress report (no archive is left). Throws FileError
// (the file involved and what went wrong) on failure.
// Holds regular files and folders only: links are never followed and, like
// devices, pipes and sockets, left out and named in `left_out` when given.
bool write_zip(const std::string& folder, const std::string& archive, Reporter& reporter,
               LeftOut* left_out = nullptr);

// Of a type that is compressed already (video, pictures, sound, archives), by its extension.
bool already_compressed(const std::string& file_name);

// Deflate level used for an entry: fast for already-compressed media, the
// library default otherwise.
int zip_level_for(const std::string& file_name);

}  // namespace clip::transfer
