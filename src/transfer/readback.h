#pragma once
// A finished package read back from the disk, not from the system's cache,
// and compared with what was written: a disk that fails, or a USB stick that
// holds less than it claims, accepts every write and returns other bytes.
#include "core/reporter.h"

#include <string>
#include <utility>
#include <vector>

namespace clip::transfer {

// Every file of the package folder `root` (its manifest read back too)
// against the manifest's sizes and hashes; files named under `shown` (the
// package's final path). False when the user cancelled. Throws FileError
// naming the files that differ: the disk may be failing or hold less than
// it claims.
bool read_back_folder(const std::string& root, const std::string& shown, Reporter& reporter);

// Every entry of the zip `archive`, its data against the entry's CRC-32 and
// the manifest inside. False when the user cancelled. Throws FileError like
// read_back_folder.
bool read_back_zip(const std::string& archive, Reporter& reporter);

// Throws the FileError of a read-back that found `problems` (file, what
// differs): the one file, or `package` when there are several.
[[noreturn]] void throw_read_back_failure(const std::string& package,
                                          const std::vector<std::pair<std::string, std::string>>& problems);

// The cause a read-back failure names.
inline constexpr const char* kReadBackCause =
    "从磁盘读回的内容与写入的不同：磁盘可能有故障，或实际容量小于它声称的容量（扩容盘）；包未作为完整的包发布";

}  // namespace clip::transfer
