#pragma once
// The file an archive is written to, as a libzip source with one large buffer
// in front of it: libzip hands over its data a few KiB at a time, and a system
// call for each of them would make the writing thread the slowest part.
#include <zip.h>

#include <string>

namespace clip::transfer {

// A source for zip_open_from_source(..., ZIP_CREATE | ZIP_EXCL, ...) that
// writes a new archive at `path`, a name that must not exist yet. Null with
// `error` set when the source cannot be made.
zip_source_t* zip_output_source(const std::string& path, zip_error_t* error);

}  // namespace clip::transfer
