/*
 * Reads attributes, lists folders and copies single files through the Win32 API, reporting
 * failures as errno values. A Folder is just a path here, so each call on an entry joins the two
 * and opens the result anew. A copy goes to a temporary name in the target folder, held by the
 * PendingFile, whose destructor deletes it unless it was kept. Without a hash CopyFileExW does the
 * copying and reports through a callback; with one, the data is read and written here. Both routes
 * feed the same progress function, and a false from it ends the copy as Cancelled.
 */
#include "core/platform/copy.h"

#include "core/filehash.h"
#include "core/platform.h"
#include "core/tempname.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <windows.h>

namespace clip::platform {

namespace {

constexpr DWORD kMaxBuffer = 1u << 20;

std::wstring wide(const std::string& p) { return widen(p); }

// Win32 errors as the errno values the engine's messages and codes go by.
int map_error(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    // Even ERROR_SUCCESS ends up here, so the result is never 0 and cannot be taken for success.
    default: return EIO;
    }
}

// Call it right after the failing call, as a later one may replace the code. In a return statement
// it runs before the Handle destructors close anything.
int last_error() { return map_error(::GetLastError()); }

// Widened before the shift, which would be undefined on 32 bits. hi 1 and lo 5 give 4294967301.
std::uint64_t join64(DWORD hi, DWORD lo) { return (std::uint64_t(hi) << 32) | lo; }

// A FILETIME counts units of 100 nanoseconds. The whole count goes in the first element of atime
// or mtime, and filetime() splits it again without loss.
std::int64_t ticks(const FILETIME& t) { return std::int64_t(join64(t.dwHighDateTime, t.dwLowDateTime)); }

FILETIME filetime(std::int64_t v)
{
    FILETIME t;
    t.dwLowDateTime = DWORD(std::uint64_t(v));
    t.dwHighDateTime = DWORD(std::uint64_t(v) >> 32);
    return t;
}

// Leaves dev and ino alone: entries from list_folder() carry none, only entry_info() adds them
// from an open handle.
void fill(EntryInfo& info, DWORD attributes, std::uint64_t size, const FILETIME& atime, const FILETIME& mtime)
{
    // Tested first because a link to a folder has the directory attribute as well and would
    // otherwise pass for a real folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) info.kind = EntryInfo::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) info.kind = EntryInfo::Dir;
    else info.kind = EntryInfo::File;
    info.size = info.kind == EntryInfo::File ? size : 0;
    info.mode = attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    info.atime[0] = ticks(atime);
    info.mtime[0] = ticks(mtime);
}

std::string join(const std::string& dir, const std::string& name)
{
    // Either slash counts as an ending, so a drive root gets no second one: "C:\" and "a" give
    // "C:\a", "C:\x" and "a" give "C:\x\a".
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/') ? dir + name : dir + '\\' + name;
}

void set_times(const std::string& path, const EntryInfo& info)
{
    // Backup semantics are what lets CreateFileW open a folder. A failure is dropped, leaving the
    // times as they are.
    const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const FILETIME a = filetime(info.atime[0]), m = filetime(info.mtime[0]);
    ::SetFileTime(h, nullptr, &a, &m);
    ::CloseHandle(h);
}

// Owns one handle and closes it at the end of the scope. Copying is deleted because two owners
// would close the same handle twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE x) : h(x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// What CopyFileExW's progress callback needs.
struct Call {
    const CopiedBytes* progress;
    // The highest total reported so far, which also becomes the copied count of the outcome.
    std::uint64_t file_done = 0;
    bool cancelled = false;
};

DWORD CALLBACK on_progress(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                           HANDLE, LPVOID data)
{
    auto& c = *static_cast<Call*>(data);
    const std::uint64_t now = std::uint64_t(done.QuadPart);
    // The system reports running totals, the progress function wants what was added: totals of
    // 100, 300 and 300 pass on 100, 200 and 0. The comparison keeps a lower total from wrapping
    // around to a huge number.
    const std::uint64_t added = now > c.file_done ? now - c.file_done : 0;
    c.file_done = std::max(c.file_done, now);
    try {
        if ((*c.progress)(added)) return PROGRESS_CONTINUE;
    } catch (...) {
        // A reporter that fails ends the copy like a cancel; nothing may unwind through the system.
    }
    // Lets copy_file_data() recognise a cancel whatever error CopyFileExW then leaves.
    c.cancelled = true;
    return PROGRESS_CANCEL;
}

// The data passes through our hands, to be hashed: read and written here,
// then the times and the read-only mark set as the system's copy sets them.
CopyOutcome read_write(const std::string& source, const std::string& target, const EntryInfo& st, std::uint64_t chunk,
                       const CopiedBytes& progress, Hasher128& hash)
{
    const Handle in(::CreateFileW(wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (in.h == INVALID_HANDLE_VALUE) {
        const int e = last_error();
        return {e == ENOENT ? CopyOutcome::SourceMissing : CopyOutcome::OpenFailed, e};
    }
    // CREATE_NEW refuses a name that exists, which the caller answers with another name. Share
    // mode 0 keeps others from opening the file until it is closed.
    const Handle out(::CreateFileW(wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (out.h == INVALID_HANDLE_VALUE) return {CopyOutcome::CreateFailed, last_error()};
    // A buffer of the call's own, no larger than the file. A thread_local one,
    // freed by MinGW's runtime as each copying thread ended, corrupted the
    // memory of the window program (crashes under Wine in one pack in four).
    const DWORD size = DWORD(std::min<std::uint64_t>({chunk, kMaxBuffer, std::max<std::uint64_t>(st.size, 4096)}));
    const std::unique_ptr<char[]> buffer(new char[size]);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        // Success with n at 0 is the end of the file, so the loop follows the real end and not
        // st.size, even if the file grew meanwhile.
        if (!::ReadFile(in.h, buffer.get(), size, &n, nullptr)) return {CopyOutcome::ReadFailed, last_error()};
        if (n == 0) break;
        hash.update(buffer.get(), n);
        for (DWORD off = 0; off < n;) {
            DWORD w = 0;
            if (!::WriteFile(out.h, buffer.get() + off, n - off, &w, nullptr)) return {CopyOutcome::WriteFailed, last_error()};
            off += w;
        }
        copied += n;
        if (!progress(n)) return {CopyOutcome::Cancelled};
    }
    // After the last write, since writing would move the modification time again.
    const FILETIME a = filetime(st.atime[0]), m = filetime(st.mtime[0]);
    ::SetFileTime(out.h, nullptr, &a, &m);
    CopyOutcome done;
    done.copied = copied;
    return done;
}

}  // namespace

int entry_info(const std::string& path, EntryInfo& info, bool follow)
{
    info = EntryInfo{};
    // Without backup semantics a folder could not be opened; the reparse flag opens a link itself
    // instead of its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // A file open elsewhere without sharing still has attributes to read.
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (e == ERROR_SHARING_VIOLATION && ::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) {
            fill(info, a.dwFileAttributes, join64(a.nFileSizeHigh, a.nFileSizeLow), a.ftLastAccessTime, a.ftLastWriteTime);
            return 0;
        }
        return map_error(e);
    }
    BY_HANDLE_FILE_INFORMATION bh;
    const bool ok = ::GetFileInformationByHandle(h, &bh);
    // Saved before CloseHandle, which may replace it.
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return map_error(e);
    fill(info, bh.dwFileAttributes, join64(bh.nFileSizeHigh, bh.nFileSizeLow), bh.ftLastAccessTime, bh.ftLastWriteTime);
    info.dev = bh.dwVolumeSerialNumber;
    info.ino = join64(bh.nFileIndexHigh, bh.nFileIndexLow);
    if (info.ino == 0) info.ino = ~std::uint64_t(0) ^ std::hash<std::string>{}(path);  // no IDs: only a path is itself
    return 0;
}

// The system sets a copy's attributes itself.
unsigned creation_mask() { return 0; }

// Only the path is kept: the calls that copy take whole paths.
Folder::Folder(std::string path) : path_(std::move(path)) {}

Folder::~Folder() = default;

// Opens nothing, so a missing folder still gives 0 and shows only when the path is used.
int Folder::open(std::string path, bool nofollow)
{
    path_ = std::move(path);
    if (nofollow) {
        EntryInfo self;
        if (entry_info(path_, self, false) == 0 && self.kind == EntryInfo::Link) return ELOOP;
    }
    return 0;
}

std::string Folder::entry(const std::string& name) const { return join(path_, name); }

int list_folder(const Folder& dir, std::vector<std::pair<std::string, EntryInfo>>& out)
{
    WIN32_FIND_DATAW d;
    const HANDLE h = ::FindFirstFileExW(wide(dir.entry("*")).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                        nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    // FindFirstFileExW has already delivered the first entry, hence the test at the end.
    do {
        const std::wstring_view n = d.cFileName;
        if (n == L"." || n == L"..") continue;
        EntryInfo info;
        fill(info, d.dwFileAttributes, join64(d.nFileSizeHigh, d.nFileSizeLow), d.ftLastAccessTime, d.ftLastWriteTime);
        out.emplace_back(narrow(n), info);
    } while (::FindNextFileW(h, &d));
    // The loop ends the same way at the last entry and on a failure; only this code tells them
    // apart. Entries found before a failure stay in `out`.
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    return e == ERROR_NO_MORE_FILES ? 0 : map_error(e);
}

int make_folder(const std::string& dir, unsigned)
{
    return ::CreateDirectoryW(wide(dir).c_str(), nullptr) ? 0 : last_error();
}

int entry_info_in(const Folder& dir, const std::string& name, EntryInfo& info)
{
    return entry_info(dir.entry(name), info, false);
}

int make_folder_in(const Folder& dir, const std::string& name, unsigned mode) { return make_folder(dir.entry(name), mode); }

// Call it once the folder's contents are in place, as adding entries changes its modification
// time.
void finish_folder(const std::string& dir, const EntryInfo& like) { set_times(dir, like); }

int error_number(const std::error_code& ec)
{
    // Only the system category holds Win32 codes: its ERROR_SHARING_VIOLATION becomes EACCES,
    // while a generic ENOSPC is already an errno and passes unchanged.
    return ec.category() == std::system_category() ? map_error(DWORD(ec.value())) : ec.value();
}

PendingFile::~PendingFile()
{
    if (!kept_ && !path_.empty()) ::DeleteFileW(wide(path_).c_str());
}

int PendingFile::name_as(const Folder&, const std::string&) { return ENOSYS; }  // never unnamed here

int PendingFile::close() { return 0; }  // closed when its copy ended

CopyOutcome copy_file_data(const Folder& from, const std::string& name, bool no_link, const Folder& to,
                           PendingFile& into, std::uint64_t chunk, const CopiedBytes& progress, Hasher128* hash,
                           unsigned)
{
    const std::string source = from.entry(name);
    const std::string& folder = to.path();
    // A file that was swapped for a link since the listing is not followed.
    EntryInfo now;
    if (no_link && entry_info(source, now, false) == 0 && now.kind == EntryInfo::Link) return {CopyOutcome::SourceIsLink};
    EntryInfo st;
    if (const int e = entry_info(source, st, true); e != 0)
        return {e == ENOENT ? CopyOutcome::SourceMissing : CopyOutcome::OpenFailed, e};
    if (st.kind != EntryInfo::File) return {CopyOutcome::NotAFile};

    Call call{&progress};
    for (int tries = 0;; ++tries) {
        // Recorded before the copy starts, so that a failure or an exception midway leaves the
        // partial file to the destructor of `into`.
        into.path_ = join(folder, temp_name("part"));
        if (hash) {
            // A name that is taken fails before anything is read: the hash starts afresh with the next one.
            CopyOutcome r = read_write(source, into.path_, st, chunk, progress, *hash);
            if (r.status == CopyOutcome::CreateFailed && r.error == EEXIST && tries < 100) continue;
            // These three outcomes come before the target exists. Keeping the path then would let
            // the destructor delete a file that belongs to someone else.
            const bool made = r.status != CopyOutcome::SourceMissing && r.status != CopyOutcome::OpenFailed &&
                              r.status != CopyOutcome::CreateFailed;
            if (!made) into.path_.clear();  // the name is not ours
            if (r.status != CopyOutcome::Done) return r;
            // Done after read_write() has closed its handles and set the times.
            if (st.mode == 0444) ::SetFileAttributesW(wide(into.path_).c_str(), FILE_ATTRIBUTE_READONLY);
            return r;
        }
        call.file_done = 0;
        call.cancelled = false;
        BOOL cancel = FALSE;
        // The system keeps the file's times and attributes; the temporary name is never reused.
        if (::CopyFileExW(wide(source).c_str(), wide(into.path_).c_str(), &on_progress, &call, &cancel,
                          COPY_FILE_FAIL_IF_EXISTS))
            break;
        const DWORD e = ::GetLastError();
        if (call.cancelled || e == ERROR_REQUEST_ABORTED) return {CopyOutcome::Cancelled};
        if ((e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) && tries < 100) continue;
        into.path_.clear();  // CopyFileExW removes what it began
        // The same codes come from a missing source and a missing target folder, so the source is
        // looked up again to tell which it was.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            EntryInfo again;
            if (entry_info(source, again, true) != 0) return {CopyOutcome::SourceMissing, ENOENT};
        }
        if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return {CopyOutcome::WriteFailed, ENOSPC};
        return {CopyOutcome::CopyFailed, map_error(e)};
    }
    CopyOutcome done;
    done.copied = call.file_done;
    return done;
}

}  // namespace clip::platform
