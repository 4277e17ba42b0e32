#pragma once
// The parallel folder walker behind the disk and file searches. Private to the host model.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace clip::detail {

// Mount points as the kernel lists them, octal escapes (\040 ...) decoded.
std::vector<std::string> parse_mountinfo(std::string_view text);
// parse_mountinfo of /proc/self/mountinfo; empty when it cannot be read.
std::vector<std::string> read_mount_points();

// Folders the walk must not enter, with their parents indexed so that only
// folders holding a mount point pay for the lookup of each sub-folder.
class MountSet {
public:
    MountSet() = default;
    explicit MountSet(const std::vector<std::string>& mount_points);
    bool holds_mount(std::string_view folder) const;  // a mount point lies directly in folder
    bool is_mount(std::string_view folder) const;
    bool empty() const { return mounts_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;
    Set mounts_, parents_;
};

// A matching folder and its place in a sequential top-down walk: keys compare
// (as bytes) in pre-order, sub-folders in the order the file system lists them.
struct WalkFind {
    std::string key;
    std::string path;
    unsigned kinds = 0;  // bit k: the folder is of kind k
};

// Shared between the walking threads and the thread that shows the status.
struct WalkProgress {
    // Added to in small batches while the walk goes on; whole once walk_root returns.
    alignas(64) std::atomic<std::uint64_t> visited{0};
    alignas(64) std::atomic<bool> want_sample{false};  // the next folder visited is published
    std::mutex sample_mutex;
    bool sample_ready = false;
    std::uint64_t sample_count = 0;
    std::string sample_path;

    // Takes the newest published folder, if any, and asks for the next one.
    bool take_sample(std::uint64_t& count, std::string& path);
};

// The walking threads may each have a table of open files of their own (see
// platform::own_handle_table): a callback cannot use a file the program opened elsewhere.
struct WalkOptions {
    const MountSet* mounts = nullptr;
    const std::atomic<bool>* stop = nullptr;
    unsigned threads = 0;  // 0: one per core
    // Kinds of a visited folder (0: none). Called from the walking threads.
    std::function<unsigned(const std::string& path, std::string_view name)> match;
    // When set, each regular file of a listed folder (links and other kinds
    // left out) is offered here with the folder's path, and every folder is
    // opened, also one that holds no sub-folder. Called from the walking threads.
    std::function<void(std::string_view folder, std::string_view name)> on_file;
    // Runs on the calling thread about every tick_ms while the walk goes on.
    std::function<void()> on_tick;
    int tick_ms = 33;
    // A folder whose reading has not come back after this long is given up:
    // named here (on the calling thread) and the walk goes on without it. A
    // thread that the system holds for it is left behind, never waited for.
    int stuck_after_ms = 10000;
    std::function<void(const std::string& folder)> on_given_up;
};

// Walks one root: every folder that can be listed is counted in `progress`
// and offered to `match`; links are not followed, mount points not entered.
// Returns the finds sorted in pre-order; false in `stopped` when it ran to the end.
// Returns within about a tick of `stop`, whatever the folders do.
std::vector<WalkFind> walk_root(const std::string& root, const WalkOptions& options, WalkProgress& progress,
                                bool* stopped = nullptr);

}  // namespace clip::detail
