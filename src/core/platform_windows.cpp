#include "core/platform.h"

#include "core/fileerror.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

namespace clip::platform {
namespace {

std::wstring wide(const std::string& s) { return widen(s); }
std::string utf8(std::wstring_view w) { return narrow(w); }

bool is_dir(const std::wstring& p)
{
    const DWORD a = p.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring environment(const wchar_t* name)
{
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
    // When the value does not fit, the call returns the size it needs instead of the length, so a
    // result of 520 or more means buf holds no usable text. An unset variable and one that is too
    // long both give an empty string.
    return n > 0 && n < std::size(buf) ? std::wstring(buf, n) : std::wstring();
}

// Calls `fn` with the image name of each running process; stops when it returns true.
template <class Fn>
void for_each_process(Fn fn)
{
    const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a snapshot `fn` is not called at all, so callers see an empty process list rather
    // than an error.
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        if (fn(e.szExeFile)) break;
    ::CloseHandle(snap);
}

}  // namespace

std::wstring widen(std::string_view s)
{
    if (s.empty()) return {};
    // The first call only measures, the second fills. The length is passed explicitly, so the
    // count has no terminator in it and the input need not end in a zero. With flags 0, malformed
    // UTF-8 becomes replacement characters instead of an error.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Gives a key under which names differing only in case are equal: "a.txt" and "A.TXT" both yield
// "A.TXT". The key is for comparing, not for display, as the original case is lost.
std::string file_name_key(std::string_view name)
{
    std::wstring w = widen(name);
    if (!w.empty()) ::CharUpperBuffW(w.data(), DWORD(w.size()));
    return narrow(w);
}

std::optional<std::string> ansi_text(std::string_view utf8)
{
    const UINT cp = ::GetACP();
    if (cp == CP_UTF8) return std::string(utf8);
    const std::wstring w = widen(utf8);
    // Without best-fit mapping a character the code page lacks becomes "?" rather than a
    // similar-looking letter. Empty input measures as 0 here and comes out as an empty string.
    const int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), nullptr, 0, "?", nullptr);
    std::string out(std::size_t(std::max(n, 0)), '\0');
    if (n > 0) ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), out.data(), n, "?", nullptr);
    return out;
}

bool gbk_to_utf8(std::string_view gbk, std::string& utf8)
{
    // The conversion call returns 0 both for empty input and for failure, so empty text is settled
    // before it.
    if (gbk.empty()) {
        utf8.clear();
        return true;
    }
    // Strict mode refuses malformed bytes, so the result also tells whether the input was valid in
    // this code page. On false, `utf8` keeps its earlier contents.
    const int n = ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), int(gbk.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide_text(std::size_t(n), L'\0');
    ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), int(gbk.size()), wide_text.data(), n);
    utf8 = narrow(wide_text);
    return true;
}

std::string error_text(unsigned long code)
{
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own memory in `buf`, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 in the text, since no
    // arguments are given for them.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) ::LocalFree(buf);
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a longer message.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return utf8(text);
}

std::string desktop_folder()
{
    PWSTR path = nullptr;
    std::wstring desktop;
    // `path` is released below whether or not the call worked; CoTaskMemFree accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path) desktop = path;
    ::CoTaskMemFree(path);
    // The folder can be registered but absent, so it is checked on disk. The user's profile folder
    // is next; if that is missing too, the registered path is returned as it is, possibly empty.
    if (is_dir(desktop)) return utf8(desktop);
    if (std::wstring home = environment(L"USERPROFILE"); is_dir(home)) return utf8(home);
    return utf8(desktop);
}

std::vector<std::string> process_names()
{
    // A given list takes the place of the real processes, here and in process_running, so both
    // answer from the same source.
    if (auto given = given_process_list()) return *given;
    std::vector<std::string> out;
    for_each_process([&](const wchar_t* name) {
        out.push_back(utf8(name));
        return false;
    });
    return out;
}

bool process_running(const std::string& image_name)
{
    const std::wstring wanted = wide(image_name);
    // Windows compares file names without case.
    const auto same = [&](const wchar_t* name) { return ::CompareStringOrdinal(name, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL; };
    if (auto given = given_process_list()) {
        for (const auto& n : *given)
            if (same(wide(n).c_str())) return true;
        return false;
    }
    bool found = false;
    // The assignment is also the return value: the first match sets `found` and ends the walk.
    for_each_process([&](const wchar_t* name) { return found = same(name); });
    return found;
}

std::vector<std::string> volumes()
{
    std::vector<std::string> out;
    wchar_t buf[512];
    const DWORD n = ::GetLogicalDriveStringsW(DWORD(std::size(buf)), buf);
    // A result as large as the buffer or larger is the size needed, and the buffer then holds no
    // list.
    if (n == 0 || n >= std::size(buf)) return out;
    // The list is a run of zero-terminated strings closed by an empty one. For "C:\", "D:\" each
    // step moves 4 characters, three of text and one terminator, until `*p` is zero.
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) {
        const UINT type = ::GetDriveTypeW(p);
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) out.push_back(utf8(p));
    }
    return out;
}

void write_file_atomic_pieces(const std::string& path, const PieceSource& next, FileFlush flush)
{
    const auto cut = path.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut);
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    // The temporary name must fit where the final one fits.
    if (base.size() > 200) {
        std::size_t keep = 200;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        base.resize(keep);
    }
    static std::atomic<unsigned> counter{0};
    const std::wstring wpath = wide(path);

    std::string tmp;
    std::wstring wtmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "\\") + "." + base + ".tmp-" +
              std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
        wtmp = wide(tmp);
        h = ::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            throw FileError(path, "无法在所在文件夹中建立文件：" + error_text(::GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE) throw FileError(path, "无法在所在文件夹中建立文件：" + error_text(ERROR_FILE_EXISTS));

    auto abandon = [&](const char* what, DWORD err) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        ::DeleteFileW(wtmp.c_str());
        throw FileError(path, what + error_text(err));
    };
    try {
        for (std::string data; data.clear(), next(data);) {
            std::size_t done = 0;
            while (done < data.size()) {
                DWORD wrote = 0;
                const DWORD chunk = DWORD(std::min<std::size_t>(data.size() - done, 1u << 30));
                if (!::WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) abandon("无法写入：", ::GetLastError());
                done += wrote;
            }
        }
    } catch (const FileError&) {
        throw;
    } catch (...) {
        ::CloseHandle(h);
        ::DeleteFileW(wtmp.c_str());
        throw;
    }
    const bool now = flush == FileFlush::Now;
    if (now) {
        if (const int e = notify_durable(DurableStep::Flush, path)) abandon("无法写入磁盘：", DWORD(e));
        if (!::FlushFileBuffers(h)) abandon("无法写入磁盘：", ::GetLastError());
    }
    ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    // Keep the old file's hidden and system marks.
    if (const DWORD a = ::GetFileAttributesW(wpath.c_str()); a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
        ::SetFileAttributesW(wtmp.c_str(), a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    // A reader that holds the old file open (another run, a virus scanner)
    // makes the replace fail for as long as it reads: try again for a while.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | (now ? MOVEFILE_WRITE_THROUGH : 0))) break;
        const DWORD err = ::GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) || attempt >= 100)
            abandon("无法保存：", err);
        ::Sleep(attempt < 10 ? 5 : 20);
    }
    notify_durable(DurableStep::Rename, tmp, path);
    if (now) flush_folder(dir);
}

// Waits until the lock is free. If the file cannot be opened or locked, the constructor returns
// without throwing and no lock is held.
FileLock::FileLock(const std::string& path)
{
    // Read and write sharing lets other lock holders open the same file; they then queue at
    // LockFileEx instead of failing here. The file is created when missing and stays after the
    // lock is released.
    const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // A lock taken through another handle, in this process or another, makes this one wait.
    OVERLAPPED whole{};
    // Without the fail-immediately flag the call blocks. The range starts at offset 0 with the
    // largest length, and it may reach past the end, so even an empty file can be locked.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        ::CloseHandle(h);
        return;
    }
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
}

FileLock::~FileLock()
{
    if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle_)));  // closing releases the lock
}

long current_process_id()
{
    return long(::GetCurrentProcessId());
}

unsigned usable_cores()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return std::max<unsigned>(1, unsigned(info.dwNumberOfProcessors));
}

bool process_alive(long pid)
{
    if (pid <= 0) return false;
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // A process of another user cannot be opened, but it runs.
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // Opening alone proves little: an ended process can still be opened while someone holds a
    // handle to it. Its exit code tells the two apart.
    const bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return alive;
}

bool rename_no_replace(const std::string& from, const std::string& to, std::error_code& ec)
{
    ec.clear();
    // With no replace flag the system itself refuses an existing target, in one step; a separate
    // check beforehand would leave a gap in which the target could appear.
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        notify_durable(DurableStep::Rename, from, to);
        return true;
    }
    const DWORD e = ::GetLastError();
    // Two system codes mean that the target exists. Both become the portable file_exists, so
    // callers can test for one value.
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ec = std::make_error_code(std::errc::file_exists);
    else ec = std::error_code(int(e), std::system_category());
    return false;
}

bool rename_replace(const std::string& from, const std::string& to, std::error_code& ec)
{
    ec.clear();
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        notify_durable(DurableStep::Rename, from, to);
        return true;
    }
    ec = std::error_code(int(::GetLastError()), std::system_category());
    return false;
}

namespace {

[[noreturn]] void flush_failed(const std::string& path, DWORD err)
{
    throw FileError(path, "无法写入磁盘：" + error_text(err));
}

// 0, or the error of flushing the file `path` (its read-only mark is lifted
// for the flush: the system flushes only through a handle that may write).
DWORD flush_file(const std::wstring& path, DWORD attributes)
{
    const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
    if (read_only) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // Opens a link itself rather than its target. The wide sharing lets the flush succeed while
    // others have the file open, provided they share it for writing.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD e = 0;
    if (h == INVALID_HANDLE_VALUE) {
        e = ::GetLastError();
    } else {
        if (!::FlushFileBuffers(h)) e = ::GetLastError();
        ::CloseHandle(h);
    }
    // The mark is put back after a failed open or flush too. `e` was saved earlier, so this call
    // cannot disturb it.
    if (read_only) ::SetFileAttributesW(path.c_str(), attributes);
    return e;
}

// Each file below `folder`; links and junctions are not entered.
void flush_each(const std::string& shown, const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // The root of an empty volume has no "." or ".." entries, so a search there finds nothing;
        // that counts as an empty folder, not a failure.
        if (e != ERROR_FILE_NOT_FOUND) flush_failed(shown, e);
        return;
    }
    // Closes the search when an exception from a file or a subfolder leaves the loop.
    struct Close {
        HANDLE h;
        ~Close() { ::FindClose(h); }
    } close{h};
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring p = folder + L"\\" + found.cFileName;
        // This test must come before the folder test: a junction carries both attributes and would
        // otherwise be entered.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            flush_each(shown, p);
        } else if (const DWORD e = flush_file(p, found.dwFileAttributes); e != 0) {
            throw FileError(shown, "无法写入磁盘：" + utf8(p) + "：" + error_text(e));
        }
    } while (::FindNextFileW(h, &found));
}

}  // namespace

void make_durable(const std::string& path)
{
    // The notification comes before the mode check, so it happens, and can fail the call, even
    // when flushing is off.
    if (const int e = notify_durable(DurableStep::Flush, path)) flush_failed(path, DWORD(e));
    if (flush_mode() == FlushMode::Off) return;
    // Trailing separators are dropped, but three characters are kept so that "C:\" does not turn
    // into "C:".
    std::wstring w = wide(path);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) flush_failed(path, ::GetLastError());
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (const DWORD e = flush_file(w, a); e != 0) flush_failed(path, e);
        return;
    }
    // Windows has no flush of a whole volume for ordinary users: each file.
    flush_each(path, w);
}

void flush_folder(const std::string& folder)
{
    if (const int e = notify_durable(DurableStep::FlushFolder, folder)) flush_failed(folder, DWORD(e));
    if (flush_mode() == FlushMode::Off) return;
    // The renames were written through already; flushing the folder's own
    // entry is what NTFS allows on top, and not every file system does.
    const HANDLE h = ::CreateFileW(wide(folder.empty() ? std::string(".") : folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The folder flush is an extra, so a folder that cannot be opened this way is passed over
    // silently.
    if (h == INVALID_HANDLE_VALUE) return;
    const bool ok = ::FlushFileBuffers(h);
    const DWORD e = ok ? 0 : ::GetLastError();
    ::CloseHandle(h);
    // These three codes are taken to mean that the file system or the user's rights do not permit
    // a folder flush. Other errors are thrown.
    if (!ok && e != ERROR_INVALID_FUNCTION && e != ERROR_ACCESS_DENIED && e != ERROR_NOT_SUPPORTED) flush_failed(folder, e);
}

namespace {

void remove_entry(const std::wstring& path, DWORD attributes, std::error_code& ec)
{
    // Keeps the first error and lets the removal go on, so one stuck file does not stop the rest
    // from being deleted. It must run right after the failing call, while the last error is still
    // that call's.
    auto fail = [&] {
        if (!ec) ec = std::error_code(int(::GetLastError()), std::system_category());
    };
    // Windows refuses to delete an entry marked read-only, so the mark is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!::DeleteFileW(path.c_str())) fail();
        return;
    }
    // A folder that is a link or junction is removed as the link; only a real
    // folder is emptied first.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE h = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() != ERROR_FILE_NOT_FOUND) fail();
        } else {
            do {
                const std::wstring_view name = found.cFileName;
                // In a do-while loop `continue` still runs the condition, so the search moves on.
                if (name == L"." || name == L"..") continue;
                remove_entry(path + L"\\" + found.cFileName, found.dwFileAttributes, ec);
            } while (::FindNextFileW(h, &found));
            ::FindClose(h);
        }
    }
    // If something inside could not be removed, this fails as well, but `ec` already holds the
    // earlier, more telling error. The search handle is closed by now; an open one would hold on
    // to the folder.
    if (!::RemoveDirectoryW(path.c_str())) fail();
}

}  // namespace

// std::filesystem::remove_all of this C++ library follows junctions and
// symbolic links to folders on Windows and would empty what they name.
void remove_tree(const std::string& path, std::error_code& ec)
{
    ec.clear();
    std::wstring w = wide(path);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        // A path that is already gone counts as removed and leaves `ec` clear.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) ec = std::error_code(int(e), std::system_category());
        return;
    }
    remove_entry(w, a, ec);
}

bool is_link(const std::string& path)
{
    const std::wstring w = wide(path);
    const DWORD a = ::GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
    // itself, so the tag read below belongs to it and not to its target.
    const HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;  // unknown kind of reparse point: not followed
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
    ::CloseHandle(h);
    // Links, junctions and mount points stand for another name; cloud and
    // deduplicated files are reparse points too, but they are the file itself.
    return !known || IsReparseTagNameSurrogate(tag.ReparseTag);
}

namespace {

// The rights to add files and subfolders serve the later opens relative to this handle;
// SYNCHRONIZE is required for handles used in synchronous mode.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE to_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }
long long from_handle(HANDLE h) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(h)); }

// Resetting to -1 makes a second call harmless, which lets the methods below close an old handle
// without asking whether there is one.
void close_handle(long long& h)
{
    if (h != -1) ::CloseHandle(to_handle(h));
    h = -1;
}

// A name Windows can hold as one component, and that the Win32 calls later
// reach as this file: no reserved characters (":" would name a stream), no
// trailing dot or space, no device name.
bool windows_name(std::wstring_view n)
{
    if (n.empty() || n == L"." || n == L"..") return false;
    for (const wchar_t c : n)
        if (c < 32 || std::wcschr(L"<>:\"/\\|?*", c)) return false;
    if (n.back() == L'.' || n.back() == L' ') return false;
    // Device names count even with an extension, so only the part before the first dot is
    // compared: "nul.tar.gz" gives "NUL" and "aux .txt" gives "AUX", both refused.
    std::wstring stem(n.substr(0, n.find(L'.')));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem) c = wchar_t(std::towupper(c));
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : devices)
        if (stem == d) return false;
    // COM and LPT are devices only with exactly one digit after them, so "com1.txt" is refused
    // while "COM10" passes. Windows also takes the superscript digits one, two and three as such
    // digits.
    if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
        ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' || stem[3] == L'\u00B3'))
        return false;
    return true;
}

// Opens `name` relative to the folder `root` (NtCreateFile's root handle is
// the Win32 form of openat); a link or junction there is opened itself, never followed.
HANDLE open_below(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, std::string& cause)
{
    // Refusing separators and ".." here keeps the open directly below `root`; a name with a
    // backslash would be a path of several steps.
    if (!windows_name(name)) {
        cause = error_text(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.c_str());
    // The length is in bytes, not characters: "ab" gives 4.
    us.Length = USHORT(name.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = INVALID_HANDLE_VALUE;
    // Synchronous mode requires the SYNCHRONIZE right, so it is added whatever the caller asks
    // for.
    const NTSTATUS st = ::NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                       disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                       nullptr, 0);
    if (st < 0) {
        // Native status codes are turned into Win32 codes first, because error_text looks up the
        // latter.
        cause = error_text(::RtlNtStatusToDosError(st));
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// A folder handle is kept only when it is a plain folder, not a reparse point.
bool plain_folder(HANDLE h, std::string& cause)
{
    // Asks the open handle and not the path, so the answer is about the very object that will be
    // used, even if the name is changed meanwhile.
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        cause = error_text(::GetLastError());
        return false;
    }
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        cause = "是链接或连接点（不跟随）";
        return false;
    }
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        cause = error_text(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

}  // namespace

ConfinedFolder::~ConfinedFolder() { close_handle(handle_); }
// The source is left at -1, so only one of the two objects closes the handle.
ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept
{
    // The old handle passes to `other` and is closed when that object closes or replaces it, not
    // at the assignment. Assigning an object to itself changes nothing.
    std::swap(handle_, other.handle_);
    return *this;
}

bool ConfinedFolder::make(const std::string& path, std::string& cause)
{
    close_handle(handle_);
    const std::wstring w = wide(path);
    // An existing folder is an error here, so the object starts from one this call made. The
    // parent must exist already.
    if (!::CreateDirectoryW(w.c_str(), nullptr)) {
        cause = error_text(::GetLastError());
        return false;
    }
    // Without delete sharing the folder cannot be renamed or swapped while it is open.
    const HANDLE h = ::CreateFileW(w.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        cause = error_text(::GetLastError());
        ::RemoveDirectoryW(w.c_str());
        return false;
    }
    if (!plain_folder(h, cause)) {
        ::CloseHandle(h);
        ::RemoveDirectoryW(w.c_str());
        return false;
    }
    handle_ = from_handle(h);
    return true;
}

bool ConfinedFolder::enter(const std::string& name, ConfinedFolder& sub, std::string& cause) const
{
    // `sub` must be a different object from this one, as its handle is closed before this folder's
    // handle is used. After a failure `sub` is empty.
    close_handle(sub.handle_);
    // OPEN_IF enters an existing folder or creates it, and DIRECTORY_FILE makes the call fail when
    // a plain file has that name.
    const HANDLE h = open_below(to_handle(handle_), wide(name), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_OPEN_IF, FILE_DIRECTORY_FILE, cause);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!plain_folder(h, cause)) {
        ::CloseHandle(h);
        return false;
    }
    sub.handle_ = from_handle(h);
    return true;
}

bool ConfinedFolder::create_file(const std::string& name, NewFile& file, std::string& cause) const
{
    close_handle(file.handle_);
    // FILE_CREATE fails if the name exists, so nothing is overwritten, and share mode 0 keeps the
    // file exclusive until the handle closes.
    const HANDLE h = open_below(to_handle(handle_), wide(name), GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, cause);
    if (h == INVALID_HANDLE_VALUE) return false;
    file.handle_ = from_handle(h);
    return true;
}

void ConfinedFolder::share()
{
    // The folder already has its parent's permissions, as one the user makes.
}

NewFile::~NewFile() { close_handle(handle_); }
NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    std::swap(handle_, other.handle_);
    return *this;
}

// Repeats until all bytes are out, since one call may write fewer than asked. On failure, part of
// the data may already be in the file.
bool NewFile::write(const char* data, std::size_t size, std::string& cause)
{
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(to_handle(handle_), data, chunk, &wrote, nullptr)) {
            cause = error_text(::GetLastError());
            return false;
        }
        data += wrote;
        size -= wrote;
    }
    return true;
}

// Sets the last access and write times and leaves the creation time alone. It needs the open
// handle and neither flushes nor closes it. The first argument is ignored here, and a time of zero
// or below leaves the file's times as they are.
void NewFile::finish(unsigned, std::time_t mtime)
{
    if (mtime <= 0) return;
    // 100 ns steps since 1601.
    const unsigned long long t = (static_cast<unsigned long long>(mtime) + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(t);
    ft.dwHighDateTime = DWORD(t >> 32);
    ::SetFileTime(to_handle(handle_), nullptr, &ft, &ft);
}

// Passes the target to the shell's "open" action, which picks the program registered for it. The
// outcome is not reported to the caller.
void system_open(const std::string& target)
{
    ::ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace clip::platform
