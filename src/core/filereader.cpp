#include "core/filereader.h"

#include "core/u8path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace clip {

FileReader::~FileReader() { close(); }

void FileReader::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::error_code FileReader::open(const std::string& file)
{
    close();
    stated_size_ = 0;
#ifdef _WIN32
    fd_ = ::_wopen(to_path(file).c_str(), O_RDONLY | O_BINARY);
#else
    fd_ = ::open(file.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC);
#endif
    if (fd_ < 0) return {errno, std::generic_category()};
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {errno, std::generic_category()};
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    stated_size_ = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    return {};
}

std::size_t FileReader::read(char* buf, std::size_t size, std::error_code& ec)
{
    ec.clear();
    // At most 1 GiB at a time: the count is 32 bits wide on some systems.
    const auto want = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t(1) << 30));
    for (;;) {
        const auto n = ::read(fd_, buf, want);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        ec = {errno, std::generic_category()};
        return 0;
    }
}

}  // namespace clip
