#pragma once
// What a run leaves out on purpose: links (never followed out of the tree
// being copied) and entries that are not files. Named to the user once, at
// the end of the run, like missing media.
#include "core/reporter.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clip {

enum class LeftOutKind {
    Link,      // a symbolic link, not followed
    NotAFile,  // a folder, device, pipe or socket where a file was expected
    BadName,   // last component empty, "." or "..", or a line break in the path
};

struct LeftOutEntry {
    LeftOutKind kind;
    std::string path;
    bool operator==(const LeftOutEntry&) const = default;
};

// Collected by one run; the copy engine and the archive add to it from the
// run's worker, so adding is safe from any thread.
class LeftOut {
public:
    void add(LeftOutKind kind, std::string path);
    std::vector<LeftOutEntry> entries() const;
    bool empty() const;
    // One warning box that names every entry; nothing when there is none.
    void report(Reporter& reporter) const;

private:
    mutable std::mutex m_;
    std::vector<LeftOutEntry> entries_;
};

inline constexpr const char* kLeftOutTitle = "部分内容未复制";
std::string left_out_text(const std::vector<LeftOutEntry>& entries);

// How a path named by a draft (a media file, a font, a voice clip) stands as
// the source of a one-file copy. The last component itself is not followed
// when it is a link.
enum class FileEntry { File, Missing, Link, NotAFile, BadName };
FileEntry check_file_entry(const std::string& path);
// True when the last component (after the last "/" or "\") is empty, "." or
// "..", or the path holds a line break that config.ini cannot keep.
bool bad_entry_name(std::string_view path);

// Adds the entry to `left_out` when it is one that a run names (not File, not
// Missing); true when it was added.
bool leave_out(LeftOut& left_out, FileEntry check, const std::string& path);

}  // namespace clip
