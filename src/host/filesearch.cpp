/*
 * Walks each root in turn, lets the walker hand over every file it meets, and keeps the full paths
 * of those whose name is in the wanted set. File callbacks come from the walking threads and share
 * one list under a mutex, while the tick passes the caller's stop request to the walk through an
 * atomic flag. The list is sorted and stripped of repeats only once the walks are over.
 */
#include "host/filesearch.h"

#include "host/dirwalker.h"
#include "core/platform.h"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace clip {

namespace {

// Mount points that are not disks: /proc, /sys, network shares.
std::vector<std::string> mounts_to_skip()
{
    std::vector<std::string> skip = detail::read_mount_points();
    const std::vector<std::string> disks = platform::volumes();
    // Mounted disks come off the skip list, so the walker still enters a second disk mounted
    // inside a root.
    std::erase_if(skip, [&](const std::string& m) { return std::find(disks.begin(), disks.end(), m) != disks.end(); });
    return skip;
}

struct NameHash {
    using is_transparent = void;
    // Both this is_transparent and the one in std::equal_to<> are needed for find() to accept a
    // string_view.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

FileSearchResult find_files(const FileSearchOptions& options)
{
    FileSearchResult result;
    if (options.names.empty()) return result;
    // Looked up by view from the walking threads, without building a string per file.
    const std::unordered_set<std::string, NameHash, std::equal_to<>> names(options.names.begin(), options.names.end());
    const detail::MountSet mounts(mounts_to_skip());
    std::atomic<bool> stop{false};
    std::mutex found_m;
    std::vector<std::string> found;

    detail::WalkOptions walk;
    walk.mounts = &mounts;
    walk.stop = &stop;
    walk.on_file = [&](std::string_view folder, std::string_view name) {
        if (names.find(name) == names.end()) return;
        std::string path(folder);
        // Folder "/" with name "a" gives "/a", not "//a".
        if (path.empty() || (path.back() != '/' && path.back() != platform::kSeparator)) path += platform::kSeparator;
        path.append(name);
        std::lock_guard lock(found_m);
        found.push_back(std::move(path));
    };
    detail::WalkProgress progress;
    walk.on_tick = [&] {
        if (options.stop && options.stop()) stop.store(true);
        if (options.on_progress) options.on_progress(progress.visited.load(std::memory_order_relaxed));
    };
    walk.tick_ms = 100;
    walk.on_given_up = [&](const std::string& folder) { result.given_up.push_back(folder); };

    for (const auto& root : options.roots) {
        // Asked before each root too, since a short walk may end before its first tick.
        if (options.stop && options.stop()) stop.store(true);
        if (stop.load()) break;
        bool stopped = false;
        detail::walk_root(root, walk, progress, &stopped);
        if (stopped) break;
    }
    result.stopped = stop.load();
    result.folders = progress.visited.load();
    // Roots "/a" and "/a/b" both report "/a/b/x"; sorting brings the two together, which unique
    // needs.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    result.files = std::move(found);
    return result;
}

}  // namespace clip
