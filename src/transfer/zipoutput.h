#pragma once
// The file an archive is written to, as a libzip source. libzip hands over its
// data a few KiB at a time; they are gathered into large buffers that a
// thread of their own writes to the file, so the thread that runs libzip never
// waits on a system call for them.
#include <zip.h>

#include <cstdint>
#include <string>

namespace clip::transfer {

// A source for zip_open_from_source(..., ZIP_CREATE | ZIP_EXCL, ...) that
// writes a new archive at `path`, a name that must not exist yet; with
// `volume`, as volumes of that many bytes, "<path>.001", ... (zipvolumes.h).
// Null with `error` set when the source cannot be made.
zip_source_t* zip_output_source(const std::string& path, zip_error_t* error, std::uint64_t volume = 0);

}  // namespace clip::transfer
