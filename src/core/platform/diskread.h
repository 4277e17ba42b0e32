#pragma once
// Files read back from the disk itself, not from the system's cache of what
// was written: what a failing disk, or a stick that holds less than it
// claims, returns. Read after the data was flushed: diskread_posix.cpp on
// Linux (the file's cached pages dropped, posix_fadvise DONTNEED), and
// diskread_windows.cpp on Windows (unbuffered reads, FILE_FLAG_NO_BUFFERING,
// or plain reads where the file system refuses them).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace clip::platform {

class DiskFile {
public:
    DiskFile();
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Opens the regular file `path`, never through a link; false with the cause in `ec`.
    bool open(const std::string& path, std::error_code& ec);
    std::uint64_t size() const { return size_; }
    // Up to `size` bytes at `offset`; 0 at the end, or on an error (then `ec` is set).
    std::size_t read_at(char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
    std::uint64_t size_ = 0;
};

// Test hook: sees, and may change, every piece read back, as a disk that
// returns other bytes than it was given would; called from the read-back's
// threads side by side. Empty: none.
using ReadBackHook = std::function<void(const std::string& path, std::uint64_t offset, char* data, std::size_t size)>;
void set_read_back_hook(ReadBackHook hook);

// Each side's own open (nullptr with `ec` set) and read, without the hook.
struct DiskFileState;
DiskFileState* open_from_disk(const std::string& path, std::uint64_t& size, std::error_code& ec);
std::size_t read_from_disk(DiskFileState& file, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec);
// DiskFileState is complete only in each side's file; this ends one.
void end_disk_file(DiskFileState* file);

}  // namespace clip::platform
