#pragma once
// What the host system provides: platform_posix.cpp on Linux, platform_windows.cpp
// (Win32) on Windows. Larger concerns have their own pair in platform/: the
// copy engine's file operations (copy.h), files read and written in pieces
// (files.h), folders as the disk walk lists them (folders.h), hints about
// large buffers (memory.h).
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace clip::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr std::string_view kLineEnd = "\r\n";  // of text files the system's programs write
#else
inline constexpr char kSeparator = '/';
inline constexpr std::string_view kLineEnd = "\n";
#endif

// The user's Desktop folder (XDG DESKTOP dir, else ~/Desktop, else home; on
// Windows the shell's Desktop folder, else the user's profile folder).
std::string desktop_folder();
#ifndef _WIN32
// The Desktop folder that the text of a user-dirs.dirs file names
// (XDG_DESKTOP_DIR, "$HOME" standing for `home`); empty when it names no
// absolute one.
std::string desktop_in(std::string_view user_dirs, const std::string& home);
#endif

// Image names of the running processes; entries that vanish or cannot be read are passed over.
std::vector<std::string> process_names();
bool process_running(const std::string& image_name);
// Test hook: with a list, the two calls above answer from it (compared by the
// system's rule for file names) instead of the machine's processes; nullopt
// brings the machine's back.
void set_process_list(std::optional<std::vector<std::string>> names);
std::optional<std::vector<std::string>> given_process_list();
#ifndef _WIN32
// The names one process is known by, from the texts of its /proc entry: comm,
// the target of exe and cmdline (each empty when it could not be read).
std::vector<std::string> process_names_in(std::string comm, std::string_view exe_target, std::string_view cmdline);
#endif
// This program's process id, and whether a process of that id still runs.
long current_process_id();
bool process_alive(long pid);
// The cores this process may run on (its affinity), at least 1: a program
// started under `taskset` or a job limit gets fewer than the machine has.
unsigned usable_cores();

// Mount points of the mounted block-device file systems, each once, in the system's
// order; on Windows the roots of the fixed and removable drives ("C:\\").
std::vector<std::string> volumes();
#ifndef _WIN32
// The same, from the text of a mountinfo file (mount points that are not folders are left out).
std::vector<std::string> volumes_in(std::string_view mountinfo);
#endif

// The one way the program writes a whole file: `data` goes to a new file in
// the folder of `path`, is flushed to disk and renamed over `path`, so that
// `path` holds either the old file or the whole new one. The old file's
// permissions stay. Throws FileError (`path`, the cause) and leaves `path`
// untouched, with no temporary file, when anything fails.
// `WithRun`: the file lies in a folder that the run makes durable as a whole
// before it takes its final name (make_durable), so it gets no flush of its
// own: on ext4 that flush waits for all the data written before it, a wait
// no one would see.
enum class FileFlush { Now, WithRun };
void write_file_atomic(const std::string& path, std::string_view data, FileFlush flush = FileFlush::Now);
// The same for data made in pieces, so that a big file is never whole in
// memory: `next` appends one piece to its (emptied) argument and returns true,
// or returns false when there is nothing more. What `next` throws leaves
// `path` untouched too.
using PieceSource = std::function<bool(std::string& piece)>;
void write_file_atomic_pieces(const std::string& path, const PieceSource& next, FileFlush flush = FileFlush::Now);

// An exclusive lock on a lock file (created when missing), held until the
// object is destroyed. It excludes other processes and other FileLocks of this
// process alike. When the file cannot be opened or locked, nothing is held.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return handle_ >= 0; }

private:
    long long handle_ = -1;
};

// Renames `from` to `to` unless something (even a dangling link) is at `to`
// already: never replaces. On failure `ec` is set (file_exists when taken).
bool rename_no_replace(const std::string& from, const std::string& to, std::error_code& ec);
// Renames `from` to `to`, replacing a file there (never a folder). On failure
// `ec` is set.
bool rename_replace(const std::string& from, const std::string& to, std::error_code& ec);

// Durable endings: what the program gives a final name must still be there,
// whole, after a power cut right after it says "done". So the data goes to the
// disk first, then the rename, then the folder that holds the new name.
//
// Makes the data written under `path`, one file or a whole folder tree,
// durable. A file is flushed on its own. For a folder, Linux flushes the
// whole file system once (syncfs: one call, where a flush per file costs
// seconds for thousands of small files), and each file and folder where the
// kernel's syncfs does not report write errors (before 5.8); Windows flushes
// each file. Throws FileError(`path`, "无法写入磁盘：" + the system's cause)
// when the system reports a failure (EIO: the disk failed or was removed).
void make_durable(const std::string& path);
// Flushes the folder itself, so that a name just given in it (a rename into
// it) survives. Throws FileError(`folder`, ...) like make_durable.
void flush_folder(const std::string& folder);

// How make_durable flushes a folder. Auto: the file system at once where its
// flush reports errors, else each file. Off leaves the data to the system
// (only for measuring what the flush costs).
enum class FlushMode { Auto, FileSystem, EachFile, Off };
void set_flush_mode(FlushMode mode);
FlushMode flush_mode();

// Test hook: told of each durable step as it happens, on the thread that does
// it: a flush (make_durable of `path`), a rename (`path` to `to`, `path`
// empty for a file that had no name yet) and a folder flush (`path`). A
// non-zero result makes a flush fail with that error number, as if the
// system had reported it; it is ignored for renames. Empty: no hook.
enum class DurableStep { Flush, Rename, FlushFolder };
using DurableObserver = std::function<int(DurableStep step, const std::string& path, const std::string& to)>;
void set_durable_observer(DurableObserver observer);
// Tells the hook (for the platform files).
int notify_durable(DurableStep step, const std::string& path, const std::string& to = {});

// Removes `path` and everything in it, never following a link: a link (or
// junction) inside is removed itself, never what it names. A missing `path` is
// no error; on an error the rest is still removed and `ec` holds the first one.
void remove_tree(const std::string& path, std::error_code& ec);

// True when the last component of `path` is itself a link (not followed): a
// symbolic link, or on Windows a reparse point that stands for another name
// (symbolic link, junction, mount point). Cloud placeholders are files.
bool is_link(const std::string& path);

class NewFile;

// A folder filled through names relative to it, for writing what arrives from
// outside: the folders below are made as needed and opened without following a
// link (or reparse point), and files are made only where nothing is yet, so
// nothing is ever written outside it, whatever changes meanwhile. Failing calls
// return false with the system's text in `cause`.
class ConfinedFolder {
public:
    ConfinedFolder() = default;
    ~ConfinedFolder();
    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;

    // Makes the new folder `path` (nothing may be there; readable by this user
    // only until shared) and opens it.
    bool make(const std::string& path, std::string& cause);
    // Opens the folder `name` inside this one, made when missing.
    bool enter(const std::string& name, ConfinedFolder& sub, std::string& cause) const;
    // Makes the new file `name` inside this one and opens it for writing.
    bool create_file(const std::string& name, NewFile& file, std::string& cause) const;
    // Lets other users read the folder, as a folder made by the user.
    void share();

private:
    long long handle_ = -1;  // descriptor or HANDLE
};

// A file made by ConfinedFolder, written as bytes (never text mode).
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;

    bool write(const char* data, std::size_t size, std::string& cause);
    // Permission bits (where the system has them) and the modification time
    // when not 0; best effort.
    void finish(unsigned mode, std::time_t mtime);

private:
    friend class ConfinedFolder;
    long long handle_ = -1;
};

// A file name in the form in which this system compares names: as it is on
// Linux, upper-cased as NTFS compares on Windows ("Trip" and "trip" are one).
std::string file_name_key(std::string_view name);

// Text in code page 936 (GBK, the Chinese code page of Windows) as UTF-8;
// false when the bytes are not such text.
bool gbk_to_utf8(std::string_view gbk, std::string& utf8);

// UTF-8 text in the code page of the system's narrow ("ANSI") strings, where
// the system has one: on Windows (UTF-8 itself under our manifest), with "?"
// for what the code page cannot hold; nullopt elsewhere.
std::optional<std::string> ansi_text(std::string_view utf8);

// Opens a folder or an address with the desktop. The window program installs
// a handler; tests install a recorder. Without a handler nothing happens on
// Linux, and the shell opens it on Windows (system_open).
using OpenHandler = std::function<void(const std::string& target)>;
void set_open_handler(OpenHandler handler);
void open_location(const std::string& target);
void system_open(const std::string& target);

#ifndef _WIN32
// A file in `dir` that has no name until link_unnamed gives it one, so that a
// write that fails, is cancelled or is killed leaves nothing behind, and the
// folder changes once. -1 where the file system has no such files (the caller
// then writes under a temporary name).
int open_unnamed(const std::string& dir, unsigned mode);
// Gives the unnamed file open as `fd` the name `to`: 0, or errno (EEXIST when
// the name is taken; nothing is ever replaced).
int link_unnamed(int fd, const std::string& to);
// The same in the folder open as `dirfd` (AT_FDCWD: `name` is a path).
int open_unnamed_in(int dirfd, unsigned mode);
int link_unnamed_in(int fd, int dirfd, const std::string& name);
// Test hook: with false, open_unnamed gives -1, as on other file systems.
void set_unnamed_files(bool allowed);
// Starts writing what the file open as `fd` holds to the disk, without
// waiting, so that the flush before its final name finds little left to do
// (nothing when the flush is off).
void start_writeback(int fd);
// The same for `length` bytes from `offset`: a large file's pieces go to the
// disk while the rest of it is still being copied.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
#endif

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Win32 calls (invalid input becomes U+FFFD).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for a Win32 error code, as UTF-8.
std::string error_text(unsigned long code);
#endif

}  // namespace clip::platform
