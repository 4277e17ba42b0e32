/*
 * Reads a regular file from the disk itself instead of the system's cache, where the file system
 * allows it. Opening tries an unbuffered handle first and falls back to an ordinary one; the state
 * it hands out remembers which, and each read follows that choice. Unbuffered reads land in a
 * page-aligned buffer inside the state and are copied out from there, so one state serves one read
 * at a time. The caller gives the state back to end_disk_file, which frees both buffer and handle.
 */
#include "core/platform/diskread.h"

#include "core/platform.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace clip::platform {

namespace {

// Unbuffered reads go at offsets and sizes in whole sectors, into memory
// aligned to them; a page (4096) is a multiple of every sector size in use.
constexpr std::size_t kAlign = 4096, kBuffer = std::size_t(1) << 20;

std::error_code last_error() { return std::error_code(int(::GetLastError()), std::system_category()); }

}  // namespace

struct DiskFileState {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool unbuffered = false;
    char* aligned = nullptr;  // kBuffer bytes, page-aligned
};

DiskFileState* open_from_disk(const std::string& path, std::uint64_t& size, std::error_code& ec)
{
    const std::wstring wide = widen(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
    auto state = std::make_unique<DiskFileState>();
    state->h = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags | FILE_FLAG_NO_BUFFERING,
                             nullptr);
    state->unbuffered = state->h != INVALID_HANDLE_VALUE;
    // A file system that refuses unbuffered reads is read the plain way.
    if (!state->unbuffered)
        state->h = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (state->h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The open above does not pass through a link, so the attributes are those of the link itself
    // and it is refused here, as a folder is.
    if (!::GetFileInformationByHandle(state->h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ec = std::make_error_code(std::errc::invalid_argument);
        ::CloseHandle(state->h);
        // DiskFileState has no destructor that closes h, so each early return after a successful
        // open must close it by hand.
        return nullptr;
    }
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (state->unbuffered) {
        state->aligned = static_cast<char*>(::VirtualAlloc(nullptr, kBuffer, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!state->aligned) state->unbuffered = false;
    }
    return state.release();
}

std::size_t read_from_disk(DiskFileState& file, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    if (size == 0) return 0;
    const std::uint64_t start = file.unbuffered ? offset / kAlign * kAlign : offset;
    const std::size_t skip = std::size_t(offset - start);
    // With offset 5000 and size 3000, start is 4096, skip 904 and want 4096, of which 3000 bytes
    // are copied out. A larger request is cut to the buffer, so a short count does not mean the
    // end of the file.
    const std::size_t want = file.unbuffered ? std::min(kBuffer, (skip + size + kAlign - 1) / kAlign * kAlign)
                                             : std::min<std::size_t>(size, 1u << 30);
    OVERLAPPED at{};
    at.Offset = DWORD(start);
    at.OffsetHigh = DWORD(start >> 32);
    DWORD got = 0;
    char* into = file.unbuffered ? file.aligned : buf;
    if (!::ReadFile(file.h, into, DWORD(want), &got, &at)) {
        // Reading at or past the end is no error: 0 comes back and ec stays as the caller left it.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        ec = last_error();
        return 0;
    }
    if (!file.unbuffered) return got;
    // The file may end before offset within the page read; without this test got - skip would wrap
    // round to a huge count.
    if (got <= skip) return 0;
    const std::size_t n = std::min<std::size_t>(size, got - skip);
    std::memcpy(buf, file.aligned + skip, n);
    return n;
}

void end_disk_file(DiskFileState* file)
{
    if (!file) return;
    if (file->aligned) ::VirtualFree(file->aligned, 0, MEM_RELEASE);
    if (file->h != INVALID_HANDLE_VALUE) ::CloseHandle(file->h);
    delete file;
}

}  // namespace clip::platform
