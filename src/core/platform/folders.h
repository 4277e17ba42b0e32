#pragma once
// Folders as the disk walk reads them, the program's hottest loop: a batch of
// entries per system call into one reused buffer, each entry's kind taken from
// the listing itself, so that no entry costs a status call of its own.
// folders_posix.cpp on Linux, folders_windows.cpp on Windows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace clip::platform {

// Other: a link (never followed), device, pipe or socket. Unknown: the file
// system does not say in its listing (ask FolderReader::facts_of).
enum class EntryKind : unsigned char { File, Folder, Other, Unknown };

struct FolderEntry {
    const char* name = nullptr;  // UTF-8, NUL-terminated; valid until the next call
    std::size_t size = 0;        // bytes of the name
    EntryKind kind = EntryKind::Unknown;
};

// What the walk may learn of an entry without opening it.
struct EntryFacts {
    EntryKind kind = EntryKind::Other;  // File, Folder or Other, never Unknown
    std::uint64_t links = 0;            // hard links: 2 + its sub-folders for a folder where the file system counts them
    std::uint64_t device = 0;
    bool anyone_may_list = false;       // other users may read it
};

// An open folder its sub-folders are opened relative to, so that the system
// does not walk the whole path again for each of them. Empty where the system
// opens folders by path only (Windows).
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    bool valid() const { return handle_ >= 0; }
    // Lets go without closing: for a handle of a thread's own table (see
    // own_handle_table) once that thread has ended, its handles with it.
    void forget() { handle_ = -1; }

private:
    friend class FolderReader;
    long long handle_ = -1;
};

// Lists one folder at a time; one reader per thread, its buffer used again
// for every folder.
class FolderReader {
public:
    FolderReader();
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Opens `path` for listing. `follow_link`: a link at `path` itself is
    // followed (the root as given); below it a link is never entered. With a
    // valid `parent`, the folder is opened relative to it by the name that
    // starts at `name_at` in `path`. False when it cannot be listed.
    bool open(const std::string& path, bool follow_link, const FolderHandle* parent = nullptr, std::size_t name_at = 0);
    // The next entry other than "." and ".."; false at the end, or on an
    // error (failed() tells). Names that cannot be told in UTF-8 are passed over.
    bool next(FolderEntry& entry);
    bool failed() const { return failed_; }
    // The entry `name` of the open folder itself, not what a link names.
    bool facts_of(const char* name, EntryFacts& facts) const;
    // Ends the listing and hands over the open folder, for its sub-folders.
    FolderHandle finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool failed_ = false;
};

// `path` itself, a link followed.
bool facts_of_path(const std::string& path, EntryFacts& facts);
// Whether the folders of the file system that holds `path` count each
// sub-folder's ".." in their link count (2 + sub-folders), so that a folder
// with none is known without opening it. Btrfs reports 1, network and FUSE
// file systems what they like: they are never trusted.
bool counts_subfolders(const std::string& path);
// Gives the calling thread a table of open files of its own. Every open and
// close takes the lock of the table it goes to, and the process's one table is
// shared by all its threads, so walking threads wait on each other there.
// Handles the thread opens afterwards are valid on this thread only, and end
// with it; the files the process had open, other than the standard three, are
// not in its table (so it never keeps one open that another thread closes).
// False where the system has no such thing: then nothing changed.
bool own_handle_table();
// How many files the process may hold open at once; 0 when unlimited or unknown.
std::size_t open_file_limit();

}  // namespace clip::platform
