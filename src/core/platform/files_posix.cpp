/*
 * Opens, reads, positions and describes files through plain POSIX calls, and makes new ones as C
 * streams. Errors are carried as errno in the generic category, and ec is cleared on success, so a
 * read of 0 bytes with a clear ec is the end of the file. The functions keep no state of their
 * own: what lasts between calls is the position inside the descriptor or stream.
 */
#include "core/platform/files.h"

#include "core/platform.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clip::platform {

namespace {

// Must be called straight after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

int open_for_reading(const std::string& path, std::error_code& ec)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ec = fd < 0 ? last_error() : std::error_code();
    return fd;
}

int open_for_pieces(const std::string& path, std::error_code& ec)
{
    // O_NOFOLLOW concerns only the last component: a link there makes the open fail, while links
    // among the parent folders are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ec = fd < 0 ? last_error() : std::error_code();
    return fd;
}

void close_file(int fd)
{
    if (fd >= 0) ::close(fd);
}

bool facts_of_open_file(int fd, OpenFileFacts& facts, std::error_code& ec)
{
    struct stat st {};
    // Asks the descriptor, not a path, so the facts belong to the opened file even if its name has
    // since been given to another.
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    facts.folder = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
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
        // A signal came before any data was read, so nothing is lost by trying again.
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
        // pread leaves the descriptor's position alone, so pieces may be read in any order. A
        // request for 3 GiB returns at most 1 GiB, and the caller has to ask again at the new
        // offset.
        const ssize_t n = ::pread(fd, buf, want, off_t(offset));
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        ec = last_error();
        return 0;
    }
}

bool seek_to(int fd, std::uint64_t offset) { return ::lseek(fd, off_t(offset), SEEK_SET) >= 0; }

std::FILE* create_new_stream(const std::string& path)
{
    // O_EXCL makes the check and the creation one step, so two programs cannot both get the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only a failure
    // leaves it to be closed here.
    if (!f) ::close(fd);
    return f;
}

bool seek_stream(std::FILE* stream, std::int64_t offset, int whence)
{
    return ::fseeko(stream, off_t(offset), whence) == 0;
}

std::int64_t tell_stream(std::FILE* stream) { return std::int64_t(::ftello(stream)); }

void start_stream_writeback(std::FILE* stream) { start_writeback(::fileno(stream)); }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool entry_status(const std::string& path, bool follow, EntryStatus& n, std::error_code& ec)
{
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    // Can be true only without follow, since stat reports what a link leads to. For a device, pipe
    // or socket all three flags are false.
    n.link = S_ISLNK(st.st_mode);
    n.folder = S_ISDIR(st.st_mode);
    n.file = S_ISREG(st.st_mode);
    n.size = std::uint64_t(st.st_size);
    n.mtime = st.st_mtime;
    n.mode = unsigned(st.st_mode) & 07777u;
    n.id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

}  // namespace clip::platform
