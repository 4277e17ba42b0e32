#include "host/disksearch.h"

#include <unordered_set>

#include "host/dirwalker.h"
#include "host/folderrules.h"
#include "host/pathmanager.h"

namespace clip {

namespace {

constexpr std::size_t kStatusChars = 50;

// Length of the UTF-8 sequence starting at s[i]; 1 for a byte that starts no
// valid sequence, so that broken names still count one character per byte.
std::size_t sequence_length(const std::string& s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xE6 >> 4 is 0xE, so three bytes. A stray
    // continuation byte such as 0x80 gives 0 and counts as one.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len <= 1 || i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

}  // namespace

std::string search_status_text(std::uint64_t count, const std::string& folder)
{
    std::string text = "已查找" + std::to_string(count) + "个文件，正在检查" + folder + "...";
    std::size_t i = 0;
    // Steps over whole sequences, so the cut never splits a valid character. With a count of 120
    // the wording takes 14 characters, leaving 36 for the folder and its dots.
    for (std::size_t chars = 0; i < text.size() && chars < kStatusChars; ++chars) i += sequence_length(text, i);
    text.resize(i);
    text += "...";
    return text;
}

std::string given_up_text(const std::string& folder)
{
    return "文件夹 " + folder + " 超过 " + std::to_string(kGiveUpSeconds) + " 秒没有响应，已跳过它，查找在其他文件夹继续";
}

void auto_search(PathManager& store, const std::vector<std::string>& roots,
                 const std::function<void(const std::string&)>& status, const std::atomic<bool>* stop,
                 SearchFinds* found, const std::function<void(const std::string&)>& warning)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    const detail::MountSet mounts(detail::read_mount_points());
    detail::WalkProgress progress;
    progress.want_sample.store(true);

    detail::WalkOptions options;
    options.mounts = &mounts;
    options.stop = stop;
    options.stuck_after_ms = kGiveUpSeconds * 1000;
    if (warning) options.on_given_up = [&warning](const std::string& folder) { warning(given_up_text(folder)); };
    options.match = [](const std::string& path, std::string_view name) -> unsigned {
        if (!may_match_any(name)) return 0;
        unsigned kinds = 0;
        for (int kind = kDraft; kind <= kResources; ++kind)
            if (is_match(path, kind)) kinds |= 1u << kind;
        return kinds;
    };
    std::uint64_t shown_count = 0;
    std::string shown_path;
    if (status) {
        // Only the folders that are shown get their text formatted.
        options.on_tick = [&] {
            if (progress.take_sample(shown_count, shown_path)) status(search_status_text(shown_count, shown_path));
        };
    }

    // What `found` holds already, by kind: a search may find a hundred thousand.
    std::array<std::unordered_set<std::string>, 3> found_before;
    if (found)
        for (int kind = kDraft; kind <= kResources; ++kind) found_before[kind].insert((*found)[kind].begin(), (*found)[kind].end());
    for (const auto& root : roots) {
        if (stopped()) return;
        bool walk_stopped = false;
        const auto finds = detail::walk_root(root, options, progress, &walk_stopped);
        if (walk_stopped) return;
        // Pre-order: the folder a top-down walk meets last ends up first.
        for (const auto& find : finds)
            for (int kind = kDraft; kind <= kResources; ++kind)
                if (find.kinds & (1u << kind)) {
                    store.push_front_unique(kind, find.path);
                    if (found && found_before[kind].insert(find.path).second) (*found)[kind].push_back(find.path);
                }
    }
    if (stopped()) return;
    // Done only once the finds are saved: a failed save throws before it is said.
    store.write_path();
    if (status) status("自动查找完毕");
}

}  // namespace clip
