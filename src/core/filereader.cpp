#include "core/filereader.h"

#include "core/u8path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace clip {

#ifdef _WIN32
namespace {

// Opened with every sharing mode, so that another program (or another run of
// ours) may still replace or remove the file while it is read.
int open_shared(const std::string& file)
{
    const std::wstring w = to_path(file).wstring();
    const HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (const DWORD e = ::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED: {
            // What a folder gives without backup semantics.
            const DWORD a = ::GetFileAttributesW(w.c_str());
            errno = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EACCES;
            break;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        default:
            (void)e;
            errno = EIO;
        }
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace
#endif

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
    fd_ = open_shared(file);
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
