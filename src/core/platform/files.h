#pragma once
// Files read whole or in pieces, the archive's output stream, and what an
// entry of the file system is. files_posix.cpp on Linux, files_windows.cpp on
// Windows. A descriptor is the C runtime's (on Windows made from the handle).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

namespace clip::platform {

// Opens `path` for reading. On Windows every sharing mode is granted, so that
// another program (or another run of ours) may still replace or remove the
// file while it is read. A named pipe is opened without waiting for a writer
// (with none, it reads as empty). Without `follow_links` a link at `path`
// itself is not opened (ELOOP). A descriptor, or -1 with the cause in `ec`
// (generic error numbers: ENOENT, EISDIR for a folder on Windows, ...).
int open_for_reading(const std::string& path, std::error_code& ec, bool follow_links = true);
// Opens the file `path` for reads of pieces at their offsets, never through a
// link at `path` (it may have replaced the file since the file was chosen), nor
// waiting for a writer of a named pipe that replaced it; on
// Windows reading ahead, the file kept from being removed meanwhile. A
// descriptor, or -1 with the system's cause in `ec`.
int open_for_pieces(const std::string& path, std::error_code& ec);
void close_file(int fd);

struct OpenFileFacts {
    bool folder = false;
    bool regular = false;
    bool device = false;  // a terminal, /dev/zero, NUL: its reads may never end
    bool pipe = false;    // a named pipe: its reads wait for a writer
    std::uint64_t size = 0;  // of a regular file
};
bool facts_of_open_file(int fd, OpenFileFacts& facts, std::error_code& ec);

// Reads up to `size` bytes at the current position (at most 1 GiB a call);
// 0 at the end or on an error (then `ec` is set).
std::size_t read_some(int fd, char* buf, std::size_t size, std::error_code& ec);
// The same at `offset`; where read_some goes on afterwards is not told.
std::size_t read_some_at(int fd, char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec);
// Sets the position for read_some.
bool seek_to(int fd, std::uint64_t offset);

// Makes the new file `path` (nothing may be there yet) and opens it for
// writing at offsets. A descriptor, or -1 with the cause in `ec` (generic
// error numbers: EEXIST when the name is taken).
int create_new_file(const std::string& path, std::error_code& ec);
// Opens the existing file `path` for writing at offsets: nothing is made or
// cut, and a link at `path` is not followed. A descriptor, or -1 with `ec`.
int open_for_writing(const std::string& path, std::error_code& ec);
// Writes all `size` bytes at `offset` (past 4 GiB too); false with `ec` set when it cannot.
bool write_all_at(int fd, const char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec);
// Starts writing what the file holds to the disk, without waiting, so that
// the flush before its final name finds little left to do (nothing on
// Windows, or when the flush is off).
void start_file_writeback(int fd);
// Removes the file `path` (not a folder); false when it could not.
bool remove_file(const std::string& path);

// What a path names, as the archive's scan sees it.
struct EntryStatus {
    bool folder = false, file = false;
    bool link = false;  // a symbolic link or (Windows) a reparse point: never followed, never archived
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    unsigned mode = 0;  // permission bits; on Windows from the read-only attribute
    std::pair<std::uint64_t, std::uint64_t> id{};  // volume and file, to find loops (Windows: folders only)
};
// The entry at `path`; the last component is followed only when `follow` (on
// Windows never: a reparse point there is a link). False with `ec` set when
// it cannot be told, no_such_file_or_directory when nothing is there.
bool entry_status(const std::string& path, bool follow, EntryStatus& status, std::error_code& ec);

}  // namespace clip::platform
