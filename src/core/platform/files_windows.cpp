/*
 * Does with Win32 handles what the rest of the program expects of descriptors. Files are opened
 * with CreateFileW, so that sharing and link handling can be chosen, and the handle is then
 * wrapped in a C runtime descriptor that owns it. Sequential reads, seeks and closing go through
 * the runtime, while reads and writes at an offset fetch the handle back and call Win32 directly.
 * Win32 errors are in part translated to generic numbers and in part passed on in the system
 * category, so callers should compare ec with its category in mind.
 */
#include "core/platform/files.h"

#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace clip::platform {

namespace {

std::error_code last_error() { return {int(::GetLastError()), std::system_category()}; }

// A descriptor of the C runtime for `h`, which it then owns; -1 (and `h`
// closed) when the runtime has no room.
int descriptor_of(HANDLE h, int flags)
{
    // On success closing the descriptor closes the handle too, so h must not be closed separately
    // afterwards.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

}  // namespace

int open_for_reading(const std::string& path, std::error_code& ec, bool follow_links)
{
    // Asked before the open: opening the reparse point itself instead would
    // also open a cloud file's placeholder rather than the file.
    if (!follow_links && is_link(path)) {
        ec = {ELOOP, std::generic_category()};
        return -1;
    }
    const std::wstring w = widen(path);
    const HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Causes not listed below are reported as a plain I/O error.
        int e = EIO;
        switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            e = ENOENT;
            break;
        case ERROR_ACCESS_DENIED: {
            // What a folder gives without backup semantics.
            const DWORD a = ::GetFileAttributesW(w.c_str());
            e = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EACCES;
            break;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            e = EACCES;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            e = EMFILE;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            e = ENOMEM;
            break;
        default:
            break;
        }
        ec = {e, std::generic_category()};
        return -1;
    }
    // Without _O_BINARY the runtime would turn CR LF into LF and take a Ctrl-Z byte for the end of
    // the file.
    const int fd = descriptor_of(h, _O_RDONLY | _O_BINARY);
    ec = fd < 0 ? std::error_code(EMFILE, std::generic_category()) : std::error_code();
    return fd;
}

int open_for_pieces(const std::string& path, std::error_code& ec)
{
    // FILE_SHARE_DELETE is left out on purpose of the open: while this handle lives, others can
    // neither delete nor rename the file. Writers are still let in, so its content and size may
    // change between pieces.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Unlike open_for_reading, this passes on the raw Win32 code in the system category.
        ec = last_error();
        return -1;
    }
    const int fd = descriptor_of(h, _O_RDONLY | _O_BINARY);
    ec = fd < 0 ? std::error_code(EMFILE, std::generic_category()) : std::error_code();
    return fd;
}

void close_file(int fd)
{
    if (fd >= 0) ::_close(fd);
}

bool facts_of_open_file(int fd, OpenFileFacts& facts, std::error_code& ec)
{
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) {
        ec = {errno, std::generic_category()};
        return false;
    }
    ec.clear();
    // The type is a field of several bits and not one flag each, so it is masked out and compared
    // whole.
    facts.folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
    facts.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    facts.device = (st.st_mode & _S_IFMT) == _S_IFCHR;
    facts.pipe = (st.st_mode & _S_IFMT) == _S_IFIFO;
    facts.size = facts.regular ? std::uint64_t(st.st_size) : 0;
    return true;
}

std::size_t read_some(int fd, char* buf, std::size_t size, std::error_code& ec)
{
    ec.clear();
    // _read returns an int and refuses counts above INT_MAX; 1 GiB stays below that.
    const auto want = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t(1) << 30));
    for (;;) {
        const int n = ::_read(fd, buf, want);
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        ec = {errno, std::generic_category()};
        return 0;
    }
}

std::size_t read_some_at(int fd, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    ec.clear();
    // The handle is only borrowed: the descriptor still owns it, and closing it here would leave
    // fd dangling.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 4294967312 (4 GiB + 16) gives Offset 16 and
    // OffsetHigh 1.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    const auto want = DWORD(std::min<std::size_t>(size, std::size_t(1) << 30));
    // Reading at the end fails with ERROR_HANDLE_EOF; it falls through with n still 0 and ec
    // clear, as the end is told elsewhere. On such a handle ReadFile also moves the file position,
    // so seek_to is needed before read_some is used again.
    if (!::ReadFile(h, buf, want, &n, &at) && ::GetLastError() != ERROR_HANDLE_EOF) {
        ec = last_error();
        return 0;
    }
    return n;
}

bool seek_to(int fd, std::uint64_t offset) { return ::_lseeki64(fd, std::int64_t(offset), SEEK_SET) >= 0; }

int create_new_file(const std::string& path, std::error_code& ec)
{
    // CREATE_NEW fails when the name exists, in one step with the creation. Others may read the
    // file while it is written, but not write or delete it.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // Only a taken name and a full disk are told apart; every other cause is reported as
        // EACCES.
        ec = {err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST
              : err == ERROR_DISK_FULL                                 ? ENOSPC
                                                                       : EACCES,
              std::generic_category()};
        return -1;
    }
    const int fd = descriptor_of(h, _O_WRONLY | _O_BINARY);
    ec = fd < 0 ? std::error_code(EMFILE, std::generic_category()) : std::error_code();
    return fd;
}

int open_for_writing(const std::string& path, std::error_code& ec)
{
    // OPEN_EXISTING neither creates nor truncates, so bytes that are not written over stay. The
    // reparse flag opens a link itself and not its target.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        ec = {err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES, std::generic_category()};
        return -1;
    }
    const int fd = descriptor_of(h, _O_WRONLY | _O_BINARY);
    ec = fd < 0 ? std::error_code(EMFILE, std::generic_category()) : std::error_code();
    return fd;
}

bool write_all_at(int fd, const char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    ec.clear();
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // Each round sets up a fresh OVERLAPPED from the advanced offset. A failure part of the way
    // leaves the earlier pieces in the file.
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD n = 0;
        const auto want = DWORD(std::min<std::size_t>(size, std::size_t(1) << 30));
        if (!::WriteFile(h, buf, want, &n, &at)) {
            const DWORD err = ::GetLastError();
            ec = {err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO, std::generic_category()};
            return false;
        }
        // A successful write of nothing would repeat for ever, so it ends as a full disk.
        if (n == 0) {
            ec = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        buf += n;
        size -= n;
        offset += n;
    }
    return true;
}

void start_file_writeback(int) {}

bool remove_file(const std::string& path) { return ::DeleteFileW(widen(path).c_str()) != 0; }

bool entry_status(const std::string& path, bool, EntryStatus& n, std::error_code& ec)
{
    const std::wstring w = widen(path);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
        const DWORD err = ::GetLastError();
        ec = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                 ? std::make_error_code(std::errc::no_such_file_or_directory)
                 : std::error_code(int(err), std::system_category());
        return false;
    }
    ec.clear();
    // The link test comes first because a link to a folder carries the directory attribute as
    // well; link, folder and file therefore exclude one another.
    n.link = a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    n.folder = !n.link && (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    n.file = !n.link && !n.folder;
    n.size = (std::uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
    // The constant is the span from 1601 to 1970 in the same units, so 116444736010000000 ticks
    // give a time of 1 second.
    n.mtime = std::time_t((std::int64_t(ticks) - 116444736000000000LL) / 10000000LL);  // 100 ns since 1601
    n.mode = n.folder ? 0755 : (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0644);
    if (n.folder) {
        // CreateFileW opens a folder only with backup semantics. Asking for no more than its
        // attributes is enough to read the file index.
        const HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION bh;
        if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &bh))
            n.id = {bh.dwVolumeSerialNumber, (std::uint64_t(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        // The all-ones volume cannot match a real serial number, which has 32 bits. The test looks
        // at n.id itself, so it counts on a fresh EntryStatus whose id starts at zero.
        if (n.id.second == 0) n.id = {~std::uint64_t(0), std::hash<std::string>{}(path)};  // no IDs: only a path is itself
    }
    return true;
}

}  // namespace clip::platform
