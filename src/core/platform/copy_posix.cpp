#include "core/platform/copy.h"

#include "core/filehash.h"
#include "core/platform.h"
#include "core/tempname.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace clip::platform {

namespace {

// Also the limit of a single read: with a chunk of 4 MiB the plain loop still reads 1 MiB at a
// time, so its buffer never has to grow.
constexpr std::uint64_t kMaxBuffer = 1ull << 20;

void fill(EntryInfo& info, const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) info.kind = EntryInfo::Dir;
    else if (S_ISREG(st.st_mode)) info.kind = EntryInfo::File;
    else if (S_ISLNK(st.st_mode)) info.kind = EntryInfo::Link;
    else info.kind = EntryInfo::Other;
    info.size = std::uint64_t(st.st_size);
    // Keeps setuid, setgid and sticky beside the permissions and drops the type bits, which kind
    // already tells.
    info.mode = unsigned(st.st_mode) & 07777u;
    info.dev = std::uint64_t(st.st_dev);
    info.ino = std::uint64_t(st.st_ino);
    info.atime[0] = st.st_atim.tv_sec;
    info.atime[1] = st.st_atim.tv_nsec;
    info.mtime[0] = st.st_mtim.tv_sec;
    info.mtime[1] = st.st_mtim.tv_nsec;
}

// The order is fixed by utimensat: access time first, modification time second.
void to_times(const EntryInfo& info, struct timespec (&times)[2])
{
    times[0].tv_sec = time_t(info.atime[0]);
    times[0].tv_nsec = long(info.atime[1]);
    times[1].tv_sec = time_t(info.mtime[0]);
    times[1].tv_nsec = long(info.mtime[1]);
}

std::string join(const std::string& dir, const std::string& name)
{
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Closes its descriptor on every way out of a function. It cannot be copied, as two owners would
// close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Counts `n` more bytes copied into `out` and reports them; false when the
// report cancels. A piece of a file that goes on goes to the disk now, beside
// the rest of the copy.
bool piece_copied(int out, std::uint64_t size, std::uint64_t n, const CopiedBytes& progress, std::uint64_t& copied)
{
    if (size > copied + n) start_writeback(out, copied, n);
    copied += n;
    return progress(n);
}

// The plain loop: where the kernel's copy cannot be used, and where the data
// must pass through our hands anyway (to be hashed). A known size ends the
// loop when reached, without one more read to meet the end.
CopyOutcome read_write(int in, int out, std::uint64_t size, std::uint64_t chunk, const CopiedBytes& progress,
                       Hasher128* hash, std::uint64_t& copied)
{
    thread_local std::unique_ptr<char[]> buffer;
    const std::size_t step = std::size_t(std::min(chunk, kMaxBuffer));
    if (!buffer) buffer.reset(new char[kMaxBuffer]);
    for (;;) {
        if (size > 0 && copied >= size) return {};
        const ssize_t n = ::read(in, buffer.get(), step);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {CopyOutcome::ReadFailed, errno};
        }
        if (n == 0) return {};
        if (hash) hash->update(buffer.get(), std::size_t(n));
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buffer.get() + off, std::size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {CopyOutcome::WriteFailed, errno};
            }
            off += w;
        }
        if (!piece_copied(out, size, std::uint64_t(n), progress, copied)) return {CopyOutcome::Cancelled};
    }
}

// The kernel's copy, which never brings the data up to us.
CopyOutcome kernel_copy(int in, int out, std::uint64_t size, std::uint64_t chunk, const CopiedBytes& progress,
                        std::uint64_t& copied)
{
    for (;;) {
        if (size > 0 && copied >= size) return {};
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(chunk), 0);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            if (e == ENOSPC || e == EDQUOT || e == EFBIG) return {CopyOutcome::WriteFailed, e};
            // Cross-device, unsupported, or an error that the plain loop names precisely.
            return read_write(in, out, size, chunk, progress, nullptr, copied);
        }
        if (n == 0) {
            // Some file systems report nothing for files that do hold data.
            if (copied == 0 && size > 0) return read_write(in, out, size, chunk, progress, nullptr, copied);
            return {};
        }
        if (!piece_copied(out, size, std::uint64_t(n), progress, copied)) return {CopyOutcome::Cancelled};
    }
}

int fd_of(const Folder& f) { return f.handle() >= 0 ? int(f.handle()) : AT_FDCWD; }

// The name a call through `f` goes by: the entry alone in an open folder,
// else its whole path (built in `scratch`).
const char* name_in(const Folder& f, const std::string& name, std::string& scratch)
{
    if (f.handle() >= 0) return name.c_str();
    scratch = f.entry(name);
    return scratch.c_str();
}

}  // namespace

int entry_info(const std::string& path, EntryInfo& info, bool follow)
{
    info = EntryInfo{};
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    fill(info, st);
    return 0;
}

Folder::Folder(std::string path)
{
    if (open(std::move(path), false) != 0) handle_ = -1;
}

Folder::~Folder()
{
    if (handle_ >= 0) ::close(int(handle_));
}

int Folder::open(std::string path, bool nofollow)
{
    if (handle_ >= 0) ::close(int(handle_));
    path_ = std::move(path);
    handle_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    if (handle_ < 0) return errno;
    // A default access list gives new entries other bits than the ones asked for.
    plain_modes_ = ::fgetxattr(int(handle_), "system.posix_acl_default", nullptr, 0) < 0 && errno != ERANGE;
    return 0;
}

std::string Folder::entry(const std::string& name) const { return join(path_, name); }

int list_folder(const Folder& dir, std::vector<std::pair<std::string, EntryInfo>>& out)
{
    const int fd = dir.handle() >= 0 ? ::dup(int(dir.handle()))
                                     : ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return e;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        EntryInfo info;
        fill(info, st);
        out.emplace_back(std::string(n), info);
    }
    ::closedir(d);
    return err;
}

int entry_info_in(const Folder& dir, const std::string& name, EntryInfo& info)
{
    info = EntryInfo{};
    std::string scratch;
    struct stat st;
    if (::fstatat(fd_of(dir), name_in(dir, name, scratch), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill(info, st);
    return 0;
}

int make_folder_in(const Folder& dir, const std::string& name, unsigned mode)
{
    std::string scratch;
    return ::mkdirat(fd_of(dir), name_in(dir, name, scratch), mode_t(mode)) == 0 ? 0 : errno;
}

int make_folder(const std::string& dir, unsigned mode) { return ::mkdir(dir.c_str(), mode_t(mode)) == 0 ? 0 : errno; }

void finish_folder(const std::string& dir, const EntryInfo& like)
{
    ::chmod(dir.c_str(), like.mode & 0777);
    struct timespec times[2];
    to_times(like, times);
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

int error_number(const std::error_code& ec) { return ec.value(); }

PendingFile::~PendingFile()
{
    if (handle_ >= 0) ::close(int(handle_));
    // A file that never got a name has an empty path_ and disappears with its last descriptor;
    // only a named one has to be removed.
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

int PendingFile::name_as(const Folder& dir, const std::string& name)
{
    std::string scratch;
    const int e = link_unnamed_in(int(handle_), fd_of(dir), name_in(dir, name, scratch));
    if (e == 0) path_ = dir.entry(name);
    return e;
}

int PendingFile::close()
{
    if (handle_ < 0) return 0;
    const int fd = int(handle_);
    // Forgotten before the close, so that neither a second call nor the destructor closes a number
    // that may by then belong to another file.
    handle_ = -1;
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

// umask() would change the mask for every thread while it is read.
unsigned creation_mask()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0777u;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0777u;
    const std::string_view text(buf, std::size_t(n));
    const std::size_t at = text.find("\nUmask:");
    if (at == std::string_view::npos) return 0777u;
    std::size_t i = at + 7;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t first = i;
    unsigned m = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) m = m * 8 + unsigned(text[i] - '0');
    return i == first || i - first > 4 ? 0777u : m & 0777u;
}

CopyOutcome copy_file_data(const Folder& from, const std::string& name, bool no_link, const Folder& folder,
                           PendingFile& into, std::uint64_t chunk, const CopiedBytes& progress, Hasher128* hash,
                           unsigned creation_mask)
{
    std::string scratch;
    // A file inside a folder that was swapped for a link since the listing is
    // not followed, nor is a writer waited for if it became a named pipe.
    const Fd in(::openat(fd_of(from), name_in(from, name, scratch),
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_link ? O_NOFOLLOW : 0)));
    if (in.fd < 0) {
        const int e = errno;
        if (e == ENOENT) return {CopyOutcome::SourceMissing, e};
        if (no_link && e == ELOOP) return {CopyOutcome::SourceIsLink, e};
        return {CopyOutcome::OpenFailed, e};
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return {CopyOutcome::ReadFailed, errno};
    if (!S_ISREG(st.st_mode)) return {CopyOutcome::NotAFile};
    ::fcntl(in.fd, F_SETFL, 0);  // reads as usual (a FUSE file system would pass the flag on)

    // Made with the source's own bits where nothing would change them, so
    // that no change of permissions follows. A file with no name is seen by
    // no one until it is whole; one with a temporary name is kept private.
    const unsigned mode = unsigned(st.st_mode) & 0777u;
    const bool exact = folder.plain_modes() && (mode & ~creation_mask) == mode;
    into.handle_ = folder.handle() >= 0 ? open_unnamed_in(int(folder.handle()), exact ? mode : 0600)
                                        : open_unnamed(folder.path(), exact ? mode : 0600);
    const bool mode_set = into.handle_ >= 0 && exact;
    for (int tries = 0; into.handle_ < 0; ++tries) {
        into.path_ = join(folder.path(), temp_name("part"));
        into.handle_ = ::open(into.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (into.handle_ < 0) {
            const int e = errno;
            into.path_.clear();
            if (e != EEXIST || tries > 100) return {CopyOutcome::CreateFailed, e};
        }
    }
    const int out = int(into.handle_);
    std::uint64_t copied = 0;
    const std::uint64_t size = std::uint64_t(st.st_size);
    CopyOutcome result = hash ? read_write(in.fd, out, size, chunk, progress, hash, copied)
                              : kernel_copy(in.fd, out, size, chunk, progress, copied);
    if (result.status != CopyOutcome::Done) return result;
    result.copied = copied;

    // The disk starts on the file now, beside the next copies, rather than all at the flush.
    start_writeback(out);
    if (!mode_set) ::fchmod(out, mode);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    return result;
}

}  // namespace clip::platform
