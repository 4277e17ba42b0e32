#pragma once
// The copy engine's file operations (copy_posix.cpp on Linux,
// copy_windows.cpp on Windows). Errors are errno values on both
// systems (Win32 codes mapped), so that the engine's rules and messages are
// the same everywhere.
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace clip {
class Hasher128;
}

namespace clip::platform {

// What the engine knows of one entry.
struct EntryInfo {
    enum Kind : unsigned char { None, Dir, File, Link, Other };
    Kind kind = None;
    std::uint64_t size = 0;
    unsigned mode = 0;               // permission bits (Windows: 0444 when read-only, else 0666)
    std::uint64_t dev = 0, ino = 0;  // which file it is
    // Access and modification times in the system's own form, handed back as they are.
    std::int64_t atime[2] = {0, 0}, mtime[2] = {0, 0};
};

inline bool same_entry(const EntryInfo& a, const EntryInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

// 0 or the error. `follow`: a link is taken for what it names.
int entry_info(const std::string& path, EntryInfo& info, bool follow);
// A folder that many entries are reached through: held open on Linux, so
// that each one is named alone rather than by a whole path walked again; on
// Windows only its path is kept.
class Folder {
public:
    Folder() = default;
    // Opened, or (when that fails) kept as a path: the calls through it then
    // meet the error themselves.
    explicit Folder(std::string path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // 0 or the error. `nofollow`: ELOOP when `path` itself is a link.
    int open(std::string path, bool nofollow);
    const std::string& path() const { return path_; }
    // The path of the entry `name` in it.
    std::string entry(const std::string& name) const;
    // No inherited access list changes the permission bits of what is made
    // in it (only the umask does).
    bool plain_modes() const { return plain_modes_; }
    // The descriptor; -1 when only the path is kept (always on Windows).
    long long handle() const { return handle_; }

private:
    std::string path_;
    long long handle_ = -1;  // descriptor (Linux)
    bool plain_modes_ = false;
};

// The entries of `dir` (without "." and ".."), each with its own info (links
// not followed); entries that vanish meanwhile are passed over.
int list_folder(const Folder& dir, std::vector<std::pair<std::string, EntryInfo>>& out);
// 0 or the error; links not followed.
int entry_info_in(const Folder& dir, const std::string& name, EntryInfo& info);
// 0 or the error (EEXIST when something is there).
int make_folder_in(const Folder& dir, const std::string& name, unsigned mode);
// 0 or the error (EEXIST when something is there).
int make_folder(const std::string& dir, unsigned mode);
// Gives a folder the permissions and times of `like`; best effort.
void finish_folder(const std::string& dir, const EntryInfo& like);

// The errno value of an error the platform reported.
int error_number(const std::error_code& ec);

class PendingFile;

// How a copy of one file's data ended.
struct CopyOutcome {
    enum Status {
        Done,
        Cancelled,      // the progress callback said stop
        SourceMissing,  // no source file
        SourceIsLink,   // a link where a file was listed (`no_link`)
        NotAFile,       // the source is no regular file
        OpenFailed,     // the source cannot be opened
        ReadFailed,     // reading the source failed
        CreateFailed,   // no new file could be made in the folder
        WriteFailed,    // writing the new file failed
        CopyFailed,     // the system's copy failed as a whole (Windows)
    };
    Status status = Done;
    int error = 0;             // errno value
    std::uint64_t copied = 0;  // bytes the new file holds
};

// Told the bytes copied since its last call; false stops the copy.
using CopiedBytes = std::function<bool(std::uint64_t added)>;

// A new file in its target's folder: with no name at all where the file
// system allows it, else under a temporary name; removed unless kept.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // No name yet (the temporary name is then empty).
    bool unnamed() const { return path_.empty() && handle_ >= 0; }
    const std::string& path() const { return path_; }
    // Gives the unnamed file the name `name` in `dir`, never replacing
    // anything: 0, or the error (EEXIST when the name is taken). It then goes
    // by that name.
    int name_as(const Folder& dir, const std::string& name);
    // Closes it: 0, or the error of data the system could not write after all.
    int close();
    // Its name is final: it is no longer removed.
    void keep() { kept_ = true; }

private:
    friend CopyOutcome copy_file_data(const Folder&, const std::string&, bool, const Folder&, PendingFile&,
                                      std::uint64_t, const CopiedBytes&, Hasher128*, unsigned);
    std::string path_;
    long long handle_ = -1;  // descriptor while open (Linux)
    bool kept_ = false;
};

// Copies the data of the file `name` in `from` into a new file in `folder`,
// with the source's permissions and times. `no_link`: a source that is a link is not followed
// (SourceIsLink). `chunk`: the bytes between two calls of `progress` (where
// the system's copy lets us choose). With `hash`, every byte written is also
// given to it, in order.
// `creation_mask`: the bits the system takes from a new file's mode (the
// umask, as creation_mask() read it); bits it keeps need no later change.
CopyOutcome copy_file_data(const Folder& from, const std::string& name, bool no_link, const Folder& folder,
                           PendingFile& into, std::uint64_t chunk, const CopiedBytes& progress, Hasher128* hash,
                           unsigned creation_mask);

// The umask, read without changing it (every bit when it cannot be read):
// once per copy, as it may change between copies.
unsigned creation_mask();

}  // namespace clip::platform
