#pragma once
// The automatic search for the host editor's working folders.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace clip {

class PathManager;

// "已查找{}个文件，正在检查{}..." cut to its first 50 characters, then "...".
std::string search_status_text(std::uint64_t count, const std::string& folder);

// Walks each root in turn, top-down, links not followed, mounts other than the
// listed roots not entered. Each folder matching a kind is put first in that
// kind's list (later duplicates removed), in the order a sequential top-down
// walk would meet them. `status` (may be empty) receives the newest status text
// at most about 30 times a second. Ends with write_path, then "自动查找完毕";
// a failed save throws ConfigError before that text.
// Returns without saving, within about a tick, when `stop` becomes true.
// `found` (may be null) receives the distinct folders this search found, by
// kind, in walk order. A folder that stops answering for longer than
// kGiveUpSeconds is given up, named to `warning` (may be empty; called on the
// calling thread), and the search goes on elsewhere.
constexpr int kGiveUpSeconds = 10;
using SearchFinds = std::array<std::vector<std::string>, 3>;
void auto_search(PathManager& store, const std::vector<std::string>& roots,
                 const std::function<void(const std::string&)>& status,
                 const std::atomic<bool>* stop = nullptr, SearchFinds* found = nullptr,
                 const std::function<void(const std::string&)>& warning = {});
// The warning for a folder given up.
std::string given_up_text(const std::string& folder);

}  // namespace clip
