/*
 * Wraps the POSIX file calls in descriptors and error codes. The opening functions return a
 * descriptor or -1 and set or clear ec to match; that descriptor then goes to the reads, writes
 * and fact queries, and at last to close_file. Calls broken off by a signal are made again, so
 * callers do not see EINTR from a read or write. Nothing is kept between calls but the
 * descriptor's own state, chiefly the position that read_some and seek_to share.
 */
#include "core/platform/files.h"

#include "core/platform.h"
#include "core/platform/writepiece.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clip::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens for reading without waiting for a writer, for ever, when `path` is a
// named pipe; reads then wait as usual (a pipe's for what its writer sends;
// some file systems, FUSE ones, would pass the flag on to their server).
int open_without_waiting(const std::string& path, int flags, std::error_code& ec)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    ec = fd < 0 ? last_error() : std::error_code();
    // Setting the status flags to 0 drops O_NONBLOCK; the access mode is not changed by F_SETFL,
    // so the descriptor stays read-only.
    if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
    return fd;
}

}  // namespace

int open_for_reading(const std::string& path, std::error_code& ec, bool follow_links)
{
    // With O_NOFOLLOW only the last component is checked: links in the folders leading to it are
    // still followed.
    return open_without_waiting(path, follow_links ? 0 : O_NOFOLLOW, ec);
}

int open_for_pieces(const std::string& path, std::error_code& ec)
{
    return open_without_waiting(path, O_NOFOLLOW, ec);
}

void close_file(int fd)
{
    if (fd >= 0) ::close(fd);
}

bool facts_of_open_file(int fd, OpenFileFacts& facts, std::error_code& ec)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    facts.folder = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    facts.pipe = S_ISFIFO(st.st_mode);
    // st_size has no dependable meaning for a pipe or device, so those report 0.
    facts.size = facts.regular ? std::uint64_t(st.st_size) : 0;
    return true;
}

std::size_t read_some(int fd, char* buf, std::size_t size, std::error_code& ec)
{
    ec.clear();
    // At most 1 GiB at a time: the count is 32 bits wide on some systems.
    const std::size_t want = std::min<std::size_t>(size, std::size_t(1) << 30);
    for (;;) {
        const ssize_t n = ::read(fd, buf, want);
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        ec = last_error();
        return 0;
    }
}

std::size_t read_some_at(int fd, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    ec.clear();
    const std::size_t want = std::min<std::size_t>(size, std::size_t(1) << 30);
    for (;;) {
        // pread leaves the descriptor's position alone, so here read_some goes on where it was.
        const ssize_t n = ::pread(fd, buf, want, off_t(offset));
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        ec = last_error();
        return 0;
    }
}

bool seek_to(int fd, std::uint64_t offset) { return ::lseek(fd, off_t(offset), SEEK_SET) >= 0; }

int create_new_file(const std::string& path, std::error_code& ec)
{
    // O_EXCL makes the check and the creation one step, and a link at the path, even a dangling
    // one, counts as taken. The mode 0666 is cut down by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ec = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    return fd;
}

int open_for_writing(const std::string& path, std::error_code& ec)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    ec = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    return fd;
}

bool write_all_at(int fd, const char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    ec.clear();
    while (size > 0) {
        // pwrite may take less than it was given; the loop moves buf, size and offset on by what
        // was written, and a size of 0 succeeds without a call.
        const ssize_t n = ::pwrite(fd, buf, std::min(size, kWritePiece), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
        // Without progress the loop would run for ever, so a write of nothing is told as a full
        // disk.
        if (n == 0) {
            ec = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        buf += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

void start_file_writeback(int fd) { start_writeback(fd); }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool entry_status(const std::string& path, bool follow, EntryStatus& n, std::error_code& ec)
{
    struct stat st {};
    // lstat describes a link itself, so n.link can be true only without follow; with follow, a
    // dangling link fails here.
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    n.link = S_ISLNK(st.st_mode);
    n.folder = S_ISDIR(st.st_mode);
    n.file = S_ISREG(st.st_mode);
    n.size = std::uint64_t(st.st_size);
    n.mtime = st.st_mtime;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    n.mode = unsigned(st.st_mode) & 07777u;
    n.id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

}  // namespace clip::platform
