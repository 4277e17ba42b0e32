#pragma once
// Files found by name under folders the user names, with the disk walker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace clip {

struct FileSearchOptions {
    std::vector<std::string> roots;          // each walked whole, itself included
    std::unordered_set<std::string> names;   // file names, compared exactly
    // Receives the number of folders listed so far, now and then, on the calling thread.
    std::function<void(std::uint64_t folders)> on_progress;
    // Asked now and then on the calling thread; true stops the walk.
    std::function<bool()> stop;
};

struct FileSearchResult {
    std::vector<std::string> files;  // each path once, sorted
    std::uint64_t folders = 0;       // folders listed
    bool stopped = false;
    // Folders that stopped answering and were given up (see WalkOptions::stuck_after_ms).
    std::vector<std::string> given_up;
};

// Every regular file under the roots whose name is one of `names`. Links are
// not followed and never reported; mounts of pseudo and network file systems
// inside a root are not entered (mounted disks are); folders that cannot be
// listed are passed over.
FileSearchResult find_files(const FileSearchOptions& options);

}  // namespace clip
