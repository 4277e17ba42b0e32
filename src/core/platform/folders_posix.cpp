/*
 * Lists folders with raw getdents64 calls and answers questions on their entries through stat. A
 * reader opens a folder, next walks the records of the current batch and asks the kernel for more
 * when they run out, and finish moves the descriptor into a FolderHandle. That handle can be the
 * parent from which sub-folders are opened by name alone. Each descriptor has one owner at a time,
 * with -1 standing for none, and moving it always leaves -1 behind.
 */
#include "core/platform/folders.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace clip::platform {

namespace {

// Layout of the records getdents64 fills in: glibc's readdir allocates and
// frees a 32 KiB buffer per folder, which costs more than the listing.
constexpr std::size_t kReclenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
// The record length takes two bytes at 16 and the type one byte at 18, so the name starts at 19.
constexpr std::size_t kNameOffset = 19;
constexpr std::size_t kBufferSize = 64 * 1024;

EntryFacts facts_from(const struct stat& st)
{
    EntryFacts f;
    f.kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
    f.links = std::uint64_t(st.st_nlink);
    f.device = std::uint64_t(st.st_dev);
    f.anyone_may_list = (st.st_mode & S_IROTH) != 0;
    return f;
}

}  // namespace

struct FolderReader::State {
    int fd = -1;
    long filled = 0;  // bytes in buffer
    long pos = 0;     // next record
    // Allocated as 8192 64-bit words and not as chars, so that the records start on an 8-byte
    // boundary.
    std::unique_ptr<std::uint64_t[]> buffer{new std::uint64_t[kBufferSize / sizeof(std::uint64_t)]};

    char* bytes() { return reinterpret_cast<char*>(buffer.get()); }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

FolderHandle::~FolderHandle()
{
    if (handle_ >= 0) ::close(int(handle_));
}

// The source is left at -1, so only one of the two destructors closes the descriptor.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) ::close(int(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

// State does not close its descriptor when destroyed, so it is done here before state_ frees the
// buffer.
FolderReader::~FolderReader() { state_->close(); }

bool FolderReader::open(const std::string& path, bool follow_link, const FolderHandle* parent, std::size_t name_at)
{
    State& s = *state_;
    // A folder still open from before is closed first; entries it gave out lose their names once
    // the buffer is filled again.
    s.close();
    s.filled = s.pos = 0;
    failed_ = false;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    // For "/a/b/c" with name_at 5 and a parent open on "/a/b", only "c" is looked up. An empty
    // parent handle falls back to the whole path.
    s.fd = parent && parent->valid() ? ::openat(int(parent->handle_), path.c_str() + name_at, flags)
                                     : ::open(path.c_str(), flags);
    return s.fd >= 0;
}

bool FolderReader::next(FolderEntry& entry)
{
    State& s = *state_;
    if (s.fd < 0) return false;
    for (;;) {
        if (s.pos >= s.filled) {
            const long n = ::syscall(SYS_getdents64, s.fd, s.bytes(), kBufferSize);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // 0 bytes mean the end and a negative count an error; both return false, and only
                // failed_ tells them apart.
                failed_ = n < 0;
                s.filled = s.pos = 0;
                return false;
            }
            s.filled = n;
            s.pos = 0;
        }
        const char* rec = s.bytes() + s.pos;
        unsigned short reclen;
        // Copied out and not read through a cast pointer, which would break the aliasing rules.
        std::memcpy(&reclen, rec + kReclenOffset, sizeof reclen);
        if (reclen == 0) {  // a record that cannot be: the rest of the batch is dropped
            s.pos = s.filled;
            continue;
        }
        // Moved on before the name is looked at, so that skipping "." or ".." goes on with the
        // next record.
        s.pos += reclen;
        const char* name = rec + kNameOffset;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // Points into the buffer without a copy, which is why a later call may overwrite it.
        entry.name = name;
        entry.size = std::strlen(name);
        switch (static_cast<unsigned char>(rec[kTypeOffset])) {
        case DT_REG: entry.kind = EntryKind::File; break;
        case DT_DIR: entry.kind = EntryKind::Folder; break;
        case DT_UNKNOWN: entry.kind = EntryKind::Unknown; break;
        default: entry.kind = EntryKind::Other;
        }
        return true;
    }
}

bool FolderReader::facts_of(const char* name, EntryFacts& facts) const
{
    struct stat st;
    // The name is looked up relative to the open folder, so this works only between open and
    // finish.
    if (state_->fd < 0 || ::fstatat(state_->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    facts = facts_from(st);
    return true;
}

FolderHandle FolderReader::finish()
{
    FolderHandle h;
    // The reader gives up the descriptor: next then returns false, and reopening or destroying the
    // reader does not close the folder under the handle.
    h.handle_ = std::exchange(state_->fd, -1);
    state_->filled = state_->pos = 0;
    return h;
}

bool facts_of_path(const std::string& path, EntryFacts& facts)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    facts = facts_from(st);
    return true;
}

bool counts_subfolders(const std::string& path)
{
    constexpr long kExt = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994, kF2fs = 0xF2F52010;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const long type = long(fs.f_type);
    // Any other type, like a failed statfs, gives false, which costs the caller only the shortcut.
    return type == kExt || type == kXfs || type == kTmpfs || type == kF2fs;
}

#if defined(__SANITIZE_THREAD__)
#define CLIP_ONE_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC announces ThreadSanitizer with a macro of its own, Clang through __has_feature; both end in
// the same switch.
#define CLIP_ONE_TABLE 1
#endif
#endif

bool own_handle_table()
{
#if defined(CLIP_ONE_TABLE)
    // ThreadSanitizer keeps one table of descriptors per process: one number
    // in two threads' tables would look to it like one file both of them use.
    return false;
#elif defined(SYS_close_range)
    constexpr unsigned kUnshare = 1u << 1;  // CLOSE_RANGE_UNSHARE: the table is copied first, then closed in
    // The range from 3 to the highest number is closed in the thread's new table, keeping 0, 1 and
    // 2. A kernel that lacks the call or the flag makes it fail, and the result is false.
    return ::syscall(SYS_close_range, 3u, ~0u, kUnshare) == 0;
#else
    return false;
#endif
}

std::size_t open_file_limit()
{
    rlimit limit{};
    // The soft limit is the one in force, so rlim_cur is used and not rlim_max.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return std::size_t(limit.rlim_cur);
}

}  // namespace clip::platform
