#pragma once
// The tool's only way of copying files and folders, with the shell's rules:
// one source to a new name, into an existing folder keeping its name, several
// sources into one folder, missing folders made without asking.
#include "core/fileerror.h"
#include "core/filehash.h"
#include "core/leftout.h"
#include "core/reporter.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace clip {

// Our result codes (Windows error numbers where one fits).
enum CopyCode : std::uint32_t {
    kCopySourceMissing = 0x00000002,     // ERROR_FILE_NOT_FOUND
    kCopyNameNotAllowed = 0x0000007B,    // ERROR_INVALID_NAME
    kCopyReadError = 0x0000001E,         // ERROR_READ_FAULT
    kCopyWriteError = 0x0000001D,        // ERROR_WRITE_FAULT
    kCopyDiskFull = 0x00000070,          // ERROR_DISK_FULL
};

// what() is "SHFileOperation failed: 0x%08x"; detail() says which path and
// why; file() is that path (empty when no path is to blame) and cause() the
// detail followed by the code text.
class ShellCopyError : public FileError {
public:
    ShellCopyError(std::uint32_t code, std::string path, std::string detail);
    std::uint32_t code() const { return code_; }
    const std::string& path() const { return file(); }
    const std::string& detail() const { return detail_; }

private:
    std::uint32_t code_;
    std::string detail_;
};

// The error that ends `draft`'s operation when its copy of `source` failed:
// the path the engine blames (else the source) and the engine's cause.
OperationError copy_failure(const std::string& draft, const std::string& source, const ShellCopyError& e);

// What a copy wrote, file by file: the final path, the bytes and their
// XXH3-128 hash, taken from the data on its way (nothing is read again).
// Filled from the copy's threads; a file skipped or cancelled is not listed.
class CopiedFiles {
public:
    struct File {
        std::string path;
        std::uint64_t size = 0;
        Hash128 hash;
    };
    void add(File file);
    std::vector<File> take();

private:
    std::mutex m_;
    std::vector<File> files_;
};

// True when the copy finished, false when the user aborted (a Cancel answer
// or a cancelled progress report). Throws ShellCopyError on any other failure.
// Inside a folder being copied, links are never followed nor copied, and
// devices, pipes and sockets hold no data: each is left out and named in
// `left_out` when given. A source itself is taken as the caller names it.
// With `hashes`, each file copied is hashed as it is copied and listed there.
bool win32_shell_copy(const std::string& source, const std::string& destination, Reporter& reporter,
                      LeftOut* left_out = nullptr, CopiedFiles* hashes = nullptr);
bool win32_shell_copy(const std::vector<std::string>& sources, const std::string& destination,
                      Reporter& reporter, LeftOut* left_out = nullptr, CopiedFiles* hashes = nullptr);

// One copy of a batch, with the same rules as one call of win32_shell_copy
// and its own "for all" answers.
struct CopyJob {
    std::vector<std::string> sources;
    std::string destination;
};

// Copies many jobs as one piece of work: file data goes on several threads,
// while folders are made and questions asked one at a time, in the order a
// job-by-job run would ask them; progress covers the whole batch. Per job:
// true when it finished, false when it was cancelled (a Cancel answer ends
// its own job; a cancelled progress report stops every job not yet finished,
// each worker at its next piece). Throws ShellCopyError as the first failing
// job would, after the jobs before it.
std::vector<bool> shell_copy_batch(const std::vector<CopyJob>& jobs, Reporter& reporter,
                                   LeftOut* left_out = nullptr, CopiedFiles* hashes = nullptr);

// Test hook: the size of one copy step and the bytes between two progress
// reports inside a file (defaults 16 MiB and 64 MiB; 0 restores a default).
// Affects every copy in the process.
void set_copy_granularity(std::uint64_t chunk_bytes, std::uint64_t report_bytes);

}  // namespace clip
