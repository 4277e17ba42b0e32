#pragma once
// Packages that arrive as .zip files: recognising them, and unpacking one
// safely into a temporary folder of ours so that it imports as a folder.
#include "core/fileerror.h"
#include "core/reporter.h"

#include <string>

namespace clip::transfer {

// A zip that cannot be read or that holds what an unpack must refuse.
class UnpackError : public FileError {
public:
    using FileError::FileError;
};

// True for a name ending in ".zip", in any letter case, or for the first
// volume of a zip written in volumes ("....zip.001"), which stands for the
// whole set wherever a zip is read.
bool has_zip_suffix(const std::string& path);

// The name of the one draft folder when the zip's root holds config.ini and
// exactly one draft folder (a folder directly holding draft_content.json),
// or when its root holds nothing but one folder that holds them so (a zip of
// the package folder itself); empty for any other file. Reads only the
// archive's directory.
std::string zip_package_draft(const std::string& zip_path);

// Entry names are UTF-8 when they are valid UTF-8 (marked so or not) and are
// otherwise read in code page 936 (GBK), as a Chinese Windows writes them; a
// name that is neither is refused by the unpack.

// Unpacks the package into a new hidden temporary folder inside `parent`
// and returns that folder, the package's files at its root (a package in one
// folder at the archive's root is taken out of it); empty when the user
// cancelled (nothing is left).
// Refuses, before writing anything, an archive that would not fit in the
// free space of `parent` or holds an absolute name, a drive letter, a ".."
// or "." component, a backslash, a link or another entry that is not a file
// or folder; refuses during the unpack an entry whose data does not match
// its stated size or checksum. Nothing is ever written outside the temporary
// folder, and on any failure the folder is removed. Throws UnpackError.
std::string unpack_package(const std::string& zip_path, const std::string& parent, Reporter& reporter);

}  // namespace clip::transfer
