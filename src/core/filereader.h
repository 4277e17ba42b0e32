#pragma once
// A file read from start to end through the caller's small buffer, for work
// that never needs the whole text at once: no memory of the file's size.
#include <cstddef>
#include <string>
#include <system_error>

namespace clip {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file; a folder is an error.
    std::error_code open(const std::string& file);
    // Fills up to `size` bytes of `buf`; returns the count, 0 at the end.
    std::size_t read(char* buf, std::size_t size, std::error_code& ec);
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

}  // namespace clip
