#pragma once
// Durable endings of the operations: nothing gets its final name before its
// data is on the disk, and the folder that holds the new name is flushed
// after the rename, so that a power cut right after "done" never leaves an
// empty or short file, or nothing, under a final name.
#include "core/reporter.h"

#include <string>
#include <system_error>

namespace clip {

// Makes what was written under `path` (a file or a folder tree) durable,
// reporting progress of the step ProgressStep::Flush, about `shown` (else
// `path`), while the disk takes long (a slow USB disk). Throws FileError
// naming `shown` (else `path`) when the system reports a failure.
void flush_to_disk(const std::string& path, Reporter& reporter, const std::string& shown = {});

// Gives `from`, already flushed, its final name `to` without replacing
// anything, then flushes the folder that holds `to`. False with `ec` set when
// the rename failed (file_exists when the name is taken); throws FileError
// naming that folder when its flush failed, `from` having its name back.
bool publish(const std::string& from, const std::string& to, std::error_code& ec);

// The folder that holds `path` ("." for a bare name).
std::string holding_folder(const std::string& path);

}  // namespace clip
