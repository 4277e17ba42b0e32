#pragma once
// Checking a package (a package folder, the draft folder inside one, or a
// zipped package) against its manifest without importing it.
#include "core/reporter.h"
#include "transfer/manifest.h"

#include <string>

namespace clip::transfer {

// A zip is unpacked into a temporary folder under `scratch` (removed after);
// its own checksums are checked by the unpack, and a failure there is one
// problem of the result. Throws FileError for a path that is no package.
PackageCheck verify_package(const std::string& package, const std::string& scratch, Reporter& reporter);

}  // namespace clip::transfer
