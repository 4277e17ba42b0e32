/*
 * Copies one file's data into a pending file, and lists, describes and makes folders, through
 * POSIX calls whose failures come back as errno values. A copy opens the source, makes a target
 * with no name or, failing that, under a temporary one, and moves the data by the kernel or, when
 * a hash is wanted, through a buffer here. The pending file owns the target from the moment it
 * exists, so a copy that stops half-way is cleaned up by its destructor unless it was marked as
 * kept. Mode and times go on after the data.
 */
#include "core/platform/copy.h"

#include "core/filehash.h"
#include "core/platform.h"
#include "core/tempname.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// The plain loop: where the kernel's copy cannot be used, and where the data
// must pass through our hands anyway (to be hashed).
CopyOutcome read_write(int in, int out, std::uint64_t chunk, const CopiedBytes& progress, Hasher128* hash)
{
    // One buffer for each thread, kept until the thread ends, so parallel copies do not share it
    // and small files do not each cost an allocation.
    thread_local std::unique_ptr<char[]> buffer;
    // The chunk must be above zero: a read of zero bytes returns 0, which the loop takes for the
    // end of the file.
    const std::size_t size = std::size_t(std::min(chunk, kMaxBuffer));
    if (!buffer) buffer.reset(new char[kMaxBuffer]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {CopyOutcome::ReadFailed, errno};
        }
        if (n == 0) return {};
        if (hash) hash->update(buffer.get(), std::size_t(n));
        // A write may take less than it was given: of 1000 bytes, if 600 are taken, off becomes
        // 600 and the next call is given the other 400.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buffer.get() + off, std::size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {CopyOutcome::WriteFailed, errno};
            }
            off += w;
        }
        if (!progress(std::uint64_t(n))) return {CopyOutcome::Cancelled};
    }
}

// The kernel's copy, which never brings the data up to us.
CopyOutcome kernel_copy(int in, int out, std::uint64_t size, std::uint64_t chunk, const CopiedBytes& progress)
{
    bool first = true;
    for (;;) {
        // With null offsets the kernel uses and advances the positions of both descriptors. So
        // read_write can take over after any number of rounds and go on where the last one ended,
        // without repeating or skipping data.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(chunk), 0);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            // The plain loop would run into the same limit, so these end the copy at once.
            if (e == ENOSPC || e == EDQUOT || e == EFBIG) return {CopyOutcome::WriteFailed, e};
            // Cross-device, unsupported, or an error that the plain loop names precisely.
            return read_write(in, out, chunk, progress, nullptr);
        }
        if (n == 0) {
            // Some file systems report nothing for files that do hold data.
            if (first && size > 0) return read_write(in, out, chunk, progress, nullptr);
            return {};
        }
        first = false;
        if (!progress(std::uint64_t(n))) return {CopyOutcome::Cancelled};
    }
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

int list_folder(const std::string& dir, std::vector<std::pair<std::string, EntryInfo>>& out, bool nofollow)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        // Saved before the close below, which may overwrite errno.
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return e;
    }
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without the reset, an old value, such as that of a failed fstatat, would be taken for a
        // failed listing.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        // Looked up relative to the open folder, so the result holds even if dir is renamed
        // meanwhile. A link is described itself, not what it points to.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        EntryInfo info;
        fill(info, st);
        out.emplace_back(std::string(n), info);
    }
    ::closedir(d);
    return err;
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

int PendingFile::name_as(const std::string& path)
{
    const int e = link_unnamed(int(handle_), path);
    // From here on the file has a name, so the destructor must know it to remove the file if it is
    // not kept.
    if (e == 0) path_ = path;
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

CopyOutcome copy_file_data(const std::string& source, bool no_link, const std::string& folder, PendingFile& into,
                           std::uint64_t chunk, const CopiedBytes& progress, Hasher128* hash)
{
    // A file inside a folder that was swapped for a link since the listing is not followed.
    const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0)));
    if (in.fd < 0) {
        const int e = errno;
        if (e == ENOENT) return {CopyOutcome::SourceMissing, e};
        if (no_link && e == ELOOP) return {CopyOutcome::SourceIsLink, e};
        return {CopyOutcome::OpenFailed, e};
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return {CopyOutcome::ReadFailed, errno};
    // Asked of the open descriptor, so the answer is about the very file that will be read,
    // whatever the path names by now.
    if (!S_ISREG(st.st_mode)) return {CopyOutcome::NotAFile};

    into.handle_ = open_unnamed(folder, 0600);
    // Entered only when no unnamed file could be made. O_EXCL refuses a name that is taken, and
    // the next round tries another; any other error ends the loop at once.
    for (int tries = 0; into.handle_ < 0; ++tries) {
        into.path_ = join(folder, temp_name("part"));
        into.handle_ = ::open(into.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (into.handle_ < 0) {
            const int e = errno;
            // Cleared so that the destructor does not remove a file that someone else made under
            // this name.
            into.path_.clear();
            if (e != EEXIST || tries > 100) return {CopyOutcome::CreateFailed, e};
        }
    }
    const int out = int(into.handle_);
    CopyOutcome result = hash ? read_write(in.fd, out, chunk, progress, hash)
                              : kernel_copy(in.fd, out, std::uint64_t(st.st_size), chunk, progress);
    if (result.status != CopyOutcome::Done) return result;
    // Both ways of copying advance the position of out, which started at 0, so it now equals the
    // bytes written.
    result.copied = std::uint64_t(::lseek(out, 0, SEEK_CUR));

    // The disk starts on the file now, beside the next copies, rather than all at the flush.
    start_writeback(out);
    ::fchmod(out, st.st_mode & 0777);
    // Set after the last write, since each write would move the modification time to the present.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    return result;
}

}  // namespace clip::platform
