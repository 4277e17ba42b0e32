#include "core/platform.h"

#include "core/fileerror.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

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
    return n > 0 && n < std::size(buf) ? std::wstring(buf, n) : std::wstring();
}

// Calls `fn` with the image name of each running process; stops when it returns true.
template <class Fn>
void for_each_process(Fn fn)
{
    const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        if (fn(e.szExeFile)) break;
    ::CloseHandle(snap);
}

std::mutex& open_mutex()
{
    static std::mutex m;
    return m;
}

OpenHandler& open_handler()
{
    static OpenHandler h;
    return h;
}

}  // namespace

std::wstring widen(std::string_view s)
{
    if (s.empty()) return {};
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

std::string error_text(unsigned long code)
{
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return utf8(text);
}

std::string desktop_folder()
{
    PWSTR path = nullptr;
    std::wstring desktop;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path) desktop = path;
    ::CoTaskMemFree(path);
    if (is_dir(desktop)) return utf8(desktop);
    if (std::wstring home = environment(L"USERPROFILE"); is_dir(home)) return utf8(home);
    return utf8(desktop);
}

std::vector<std::string> process_names()
{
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
    bool found = false;
    for_each_process([&](const wchar_t* name) {
        // Windows compares file names without case.
        found = ::CompareStringOrdinal(name, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
        return found;
    });
    return found;
}

std::vector<std::string> volumes()
{
    std::vector<std::string> out;
    wchar_t buf[512];
    const DWORD n = ::GetLogicalDriveStringsW(DWORD(std::size(buf)), buf);
    if (n == 0 || n >= std::size(buf)) return out;
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) {
        const UINT type = ::GetDriveTypeW(p);
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) out.push_back(utf8(p));
    }
    return out;
}

void write_file_atomic(const std::string& path, std::string_view data)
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
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!::WriteFile(h, data.data() + done, chunk, &wrote, nullptr)) abandon("无法写入：", ::GetLastError());
        done += wrote;
    }
    if (!::FlushFileBuffers(h)) abandon("无法写入磁盘：", ::GetLastError());
    ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    // Keep the old file's hidden and system marks.
    if (const DWORD a = ::GetFileAttributesW(wpath.c_str()); a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
        ::SetFileAttributesW(wtmp.c_str(), a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    if (!::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        abandon("无法保存：", ::GetLastError());
}

FileLock::FileLock(const std::string& path)
{
    const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // A lock taken through another handle, in this process or another, makes this one wait.
    OVERLAPPED whole{};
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

void set_open_handler(OpenHandler handler)
{
    std::lock_guard lock(open_mutex());
    open_handler() = std::move(handler);
}

void open_location(const std::string& target)
{
    OpenHandler h;
    {
        std::lock_guard lock(open_mutex());
        h = open_handler();
    }
    if (h) {
        h(target);
        return;
    }
    ::ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace clip::platform
