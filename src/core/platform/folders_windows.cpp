#include "core/platform/folders.h"

#include "core/platform.h"

#include <utility>

#include <windows.h>

namespace clip::platform {

namespace {

constexpr std::size_t kNameBuffer = 4 * 1024;  // holds one name as UTF-8

}  // namespace

struct FolderReader::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    bool pending = false;  // data holds an entry not handed out yet
    WIN32_FIND_DATAW data;
    char name[kNameBuffer];

    void close()
    {
        if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
        find = INVALID_HANDLE_VALUE;
        pending = false;
    }
};

FolderHandle::~FolderHandle() = default;
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    handle_ = std::exchange(other.handle_, -1);
    return *this;
}

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

FolderReader::~FolderReader() { state_->close(); }

// Reparse points (links, junctions, mounted folders) are listed as Other and
// so never entered; the root is listed through whatever it is.
bool FolderReader::open(const std::string& path, bool, const FolderHandle*, std::size_t)
{
    State& s = *state_;
    s.close();
    failed_ = false;
    // The search wants a pattern: "C:\a" becomes "C:\a\*", while "C:\" becomes "C:\*" without a
    // second separator.
    std::wstring pattern = widen(path);
    if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) pattern += L'\\';
    pattern += L'*';
    // FindExInfoBasic leaves out the short 8.3 names, and the large fetch asks for bigger batches
    // per call.
    s.find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &s.data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    s.pending = s.find != INVALID_HANDLE_VALUE;
    return s.pending;
}

bool FolderReader::next(FolderEntry& entry)
{
    State& s = *state_;
    if (s.find == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        if (!s.pending) {
            if (!::FindNextFileW(s.find, &s.data)) {
                // The error is read before close(), since FindClose may change it.
                failed_ = ::GetLastError() != ERROR_NO_MORE_FILES;
                s.close();
                return false;
            }
        }
        s.pending = false;
        const wchar_t* name = s.data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        // With -1 as the length the closing NUL is converted and counted too: "ab" gives 3, hence
        // a size of 2. 0 means the conversion failed, 1 an empty name.
        const int len = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, s.name, int(kNameBuffer), nullptr, nullptr);
        if (len <= 1) continue;  // a name that does not fit no path can reach
        entry.name = s.name;
        entry.size = std::size_t(len - 1);
        const DWORD a = s.data.dwFileAttributes;
        // The reparse test comes first because a junction carries the directory attribute as well.
        entry.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Other
                     : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                                                        : EntryKind::File;
        return true;
    }
}

// Never asked: every entry's kind is in the listing.
bool FolderReader::facts_of(const char*, EntryFacts&) const { return false; }

FolderHandle FolderReader::finish()
{
    state_->close();
    return {};
}

bool facts_of_path(const std::string& path, EntryFacts& facts)
{
    const DWORD a = ::GetFileAttributesW(widen(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    // links, device and anyone_may_list keep their defaults, 0 and false.
    facts = {};
    facts.kind = (a & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
    return true;
}

bool counts_subfolders(const std::string&) { return false; }

// Find handles are not numbered in a table of their own per process.
bool own_handle_table() { return false; }

std::size_t open_file_limit() { return 0; }

}  // namespace clip::platform
