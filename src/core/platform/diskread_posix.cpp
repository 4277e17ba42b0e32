#include "core/platform/diskread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clip::platform {

struct DiskFileState {
    int fd = -1;
};

DiskFileState* open_from_disk(const std::string& path, std::uint64_t& size, std::error_code& ec)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ec = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        ::close(fd);
        return nullptr;
    }
    size = std::uint64_t(st.st_size);
    // Clean pages are dropped, dirty ones are not: this comes after the run's
    // flush (a flush per file here would cost a disk barrier each).
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto state = std::make_unique<DiskFileState>();
    state->fd = fd;
    return state.release();
}

std::size_t read_from_disk(DiskFileState& file, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    for (;;) {
        const ssize_t n = ::pread(file.fd, buf, size, off_t(offset));
        if (n >= 0) {
            // What was read back is not kept in the cache either: the package
            // is read once, and the next file's pages need the room.
            if (n > 0) ::posix_fadvise(file.fd, off_t(offset), off_t(n), POSIX_FADV_DONTNEED);
            return std::size_t(n);
        }
        if (errno == EINTR) continue;
        ec = std::error_code(errno, std::generic_category());
        return 0;
    }
}

void end_disk_file(DiskFileState* file)
{
    if (!file) return;
    if (file->fd >= 0) ::close(file->fd);
    delete file;
}

}  // namespace clip::platform
