#pragma once
// A file read from start to end through the caller's small buffer, for work
// that never needs the whole text at once: no memory of the file's size. And
// the whole of a small file, bounded, for files that outside input names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace clip {

// Whether a link at the path itself is followed or refused.
enum class Links { Follow, Refuse };

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file; a folder and a device are errors (device_not_file).
    // With `plain_only` so is anything but a plain file (pipe_not_file for a
    // named pipe, which is never waited for); with Links::Refuse so is a link
    // at `file` (link_not_file).
    std::error_code open(const std::string& file, bool plain_only = false, Links links = Links::Follow);
    // Fills up to `size` bytes of `buf`; returns the count, 0 at the end.
    std::size_t read(char* buf, std::size_t size, std::error_code& ec);
    // The same at `offset`; where read() goes on afterwards is not told.
    std::size_t read_at(char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec);
    // Lets go of the file (Windows replaces no file that is open).
    void close();

    // The open descriptor, for positioned reads beside read().
    int fd() const { return fd_; }
    // The size the system gave at open for a regular file; 0 for anything else.
    std::size_t stated_size() const { return stated_size_; }

private:
    int fd_ = -1;
    std::size_t stated_size_ = 0;
};

// The whole of a small file into `out` (emptied on an error): a plain file
// only, as FileReader::open with `plain_only`, of at most `limit` bytes; a
// longer one is file_too_large and is read no further. Files that say they
// are empty (/proc's) are read to their end, within the limit.
std::error_code read_whole_file(const std::string& file, std::size_t limit, std::string& out,
                                Links links = Links::Follow);

// Fills `buf` with up to `size` bytes of `in`, fewer only at the end of the
// file; a read error throws FileError naming `file`.
std::size_t fill_from(FileReader& in, const std::string& file, char* buf, std::size_t size);

}  // namespace clip
