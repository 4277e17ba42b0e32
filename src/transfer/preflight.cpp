/*
 * Checks a list of planned writes against the volumes they go to, before anything is written.
 * check_writes hands the list to a Checker, which groups the targets by volume, tests names, file
 * size and path length write by write and adds up the bytes, then compares the sums with the free
 * space. The findings are errors or warnings in a Preflight. settle_preflight throws on errors and
 * asks the user about warnings; stop_after_preflight turns a refusal into a cancelled result.
 */
#include "transfer/preflight.h"

#include "core/namefold.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/platform/volumeinfo.h"
#include "core/u8path.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

using platform::VolumeInfo;
using platform::VolumeKind;

// A constant, not an #if, so the code for both systems is compiled on each.
constexpr bool kOnWindows = platform::kSeparator == '\\';
// What a file takes at least on the disk, and what a run keeps free beyond
// its files: file systems need room of their own, and a disk filled to the
// last byte fails other programs too.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kMinMargin = std::uint64_t(1) << 20;
// Windows' MAX_PATH (260) holds the terminating NUL; a folder keeps 12 more for its 8.3 name.
constexpr std::size_t kFilePathMax = 259, kFolderPathMax = 247;

// Counts from the lead bytes alone, without decoding: a two-byte "é" gives 1, a four-byte emoji
// gives 2.
std::size_t utf16_units(std::string_view utf8)
{
    std::size_t n = 0;
    for (const unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a code point
        if (c >= 0xF0) ++n;           // beyond the basic plane: a surrogate pair
    }
    return n;
}

// The length the system counts for a name: bytes of UTF-8 here, UTF-16 units on Windows.
std::size_t name_length(std::string_view name) { return kOnWindows ? utf16_units(name) : name.size(); }

// Compares what stands before the first dot, without trailing spaces and in lower case: "CON.txt"
// and "com1 .log" match, "com10" and "com0" do not.
bool device_name(std::string_view name)
{
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// Why FAT32, exFAT and NTFS (as Windows writes them) cannot hold `name`; empty when they can.
std::string windows_name_fault(std::string_view name)
{
    // '/' is not in the list because new_components has already split there. Bytes of multi-byte
    // UTF-8 characters are 0x80 or more and pass.
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "含有控制字符";
        if (std::string_view("\\:*?\"<>|").find(char(c)) != std::string_view::npos)
            return std::string("含有字符“") + char(c) + "”";
    }
    // Windows drops a dot or space at the end of a name, so the file would end up under another
    // one.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return name.back() == '.' ? "以点结尾" : "以空格结尾";
    if (device_name(name)) return "是 Windows 的设备名";
    return {};
}

// The name of the file system for messages; an empty type gets a general wording, so the sentence
// stays whole.
std::string volume_text(const VolumeInfo& v)
{
    // A FUSE file system whose device could not be read says so itself.
    if (v.type.rfind("fuseblk", 0) == 0) return v.type;
    if (v.kind == VolumeKind::Fat32 || v.kind == VolumeKind::ExFat || v.kind == VolumeKind::Ntfs)
        return platform::kind_name(v.kind);
    return v.type.empty() ? std::string("该文件系统") : v.type;
}

// The components of `path` below `target`, each with the path up to it.
std::vector<std::pair<std::string, std::string>> new_components(const std::string& target, const std::string& path)
{
    // For target "/mnt/usb" and path "/mnt/usb/a/b.mp4" the result is ("/mnt/usb", "a") and
    // ("/mnt/usb/a", "b.mp4"). A path equal to the target gives nothing.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = target.size();
    // A path that does not begin with the target is taken apart from its start.
    if (path.compare(0, target.size(), target) != 0) at = 0;
    std::string parent = path.substr(0, at);
    while (at < path.size()) {
        while (at < path.size() && (path[at] == '/' || path[at] == platform::kSeparator)) ++at;
        std::size_t end = at;
        while (end < path.size() && path[end] != '/' && path[end] != platform::kSeparator) ++end;
        if (end > at) out.emplace_back(parent, path.substr(at, end - at));
        parent = path.substr(0, end);
        at = end;
    }
    return out;
}

// What is known about one volume, summed over the targets on it: `written` is the plain bytes for
// display, `taken` the same in whole blocks plus folders, which the free space is measured
// against.
struct VolumeCheck {
    VolumeInfo info;
    std::string folder;  // the run's target folders on it, "、" between them
    std::uint64_t written = 0, taken = 0;
};

// Good for one run: its maps fill up as the writes go by, and run() moves the result out at the
// end.
class Checker {
public:
    Preflight run(std::vector<PlannedWrite> writes);

private:
    VolumeCheck& volume_of(const std::string& target);
    void check_names(const VolumeCheck& v, const PlannedWrite& w);
    void check_size(const VolumeCheck& v, const PlannedWrite& w);
    void check_path_length(const PlannedWrite& w);
    void check_space(const VolumeCheck& v);
    void error(std::string text)
    {
        // Files in one folder share its components, so the same fault comes up again with each of
        // them; said_ lets each text through once.
        if (said_.insert(text).second) out_.problems.push_back({true, std::move(text)});
    }

    Preflight out_;
    std::map<std::string, std::string> volume_by_target_;
    std::map<std::string, VolumeCheck> volumes_;  // by id, in the order first met (see order_)
    std::vector<std::string> order_;
    // Names kept apart only by case: by volume and folder, the folded name and the first name met.
    std::map<std::string, std::map<std::string, std::string>> folded_;
    std::set<std::string> said_;
    bool long_paths_ = true;
};

// Asks the system once per target and then answers from volume_by_target_. The reference stays
// good while more volumes are added, since std::map does not move its elements.
VolumeCheck& Checker::volume_of(const std::string& target)
{
    auto known = volume_by_target_.find(target);
    if (known != volume_by_target_.end()) return volumes_.at(known->second);
    VolumeInfo info;
    // An id made from the target gives each volume that cannot be asked an entry of its own, so
    // their sums are not mixed.
    if (auto asked = platform::volume_info(target)) info = *asked;
    else info.id = "unknown:" + target;
    volume_by_target_[target] = info.id;
    auto [it, added] = volumes_.try_emplace(info.id);
    if (added) {
        it->second.info = info;
        order_.push_back(info.id);
    }
    // Reached once per target, because known ones returned above; that keeps a folder from being
    // listed twice.
    it->second.folder += (added ? "" : "、") + target;
    return it->second;
}

// Goes through the components below the target, for the final path and for the temporary one where
// there is one.
void Checker::check_names(const VolumeCheck& v, const PlannedWrite& w)
{
    const bool windows_names = kOnWindows || platform::holds_windows_names_only(v.info.kind);
    const bool folds = kOnWindows || platform::names_fold_case(v.info.kind);
    const std::string fs_name = volume_text(v.info);
    for (const std::string* at : {&w.path, &w.written_at}) {
        const std::string& where = *at;
        if (where.empty()) continue;
        // A temporary name differs from the final one in its first component only.
        const bool temporary = at == &w.written_at;
        for (const auto& [parent, name] : new_components(w.target, where)) {
            const std::string shown = parent + platform::kSeparator + name;
            if (name_length(name) > v.info.name_max)
                error(shown + "：名称长 " + std::to_string(name_length(name)) + (kOnWindows ? " 个字符" : " 字节") +
                      "，超过 " + fs_name + " 单个名称 " + std::to_string(v.info.name_max) +
                      (kOnWindows ? " 个字符" : " 字节") + "的上限");
            // The length is tested before this, as a temporary name can be too long where the
            // final one is not; the remaining tests are done on the final path.
            if (temporary) break;
            if (windows_names)
                if (const std::string fault = windows_name_fault(name); !fault.empty())
                    error(shown + "：名称" + fault + "，" + fs_name + " 无法保存这个名称");
            if (!folds) continue;
            // `parent` is used as spelled. "Day/x" and "day/x" therefore land in different maps,
            // and the clash is reported once, for the two folders.
            auto& seen = folded_[v.info.id + "\n" + parent];
            const auto [it, added] = seen.try_emplace(fold_name(name), name);
            // "A.mp4" and then "a.mp4" fold alike but differ, which is an error. The same spelling
            // again is normal: a folder comes up with each file in it.
            if (!added && it->second != name)
                error(shown + "：与同一文件夹中的“" + it->second + "”只有大小写不同，" + fs_name +
                      " 不区分大小写，两者会成为同一个文件");
        }
    }
}

void Checker::check_size(const VolumeCheck& v, const PlannedWrite& w)
{
    const std::uint64_t limit = platform::largest_file(v.info.kind);
    // A limit of 0 means none is known. The message names limit + 1, the first size that does not
    // fit, because it says "less than".
    if (w.folder || !limit || w.size <= limit) return;
    error(w.path + "：文件大小 " + size_text(w.size) + "，" + volume_text(v.info) + " 的单个文件必须小于 " +
          size_text(limit + 1) + "（" + std::to_string(limit + 1) + " 字节）");
}

// Counts the whole path in UTF-16 units, not just the part below the target. An empty written_at
// counts 0 and passes; one report per write is enough.
void Checker::check_path_length(const PlannedWrite& w)
{
    if (long_paths_) return;
    const std::size_t max = w.folder ? kFolderPathMax : kFilePathMax;
    for (const std::string* where : {&w.path, &w.written_at}) {
        const std::size_t n = utf16_units(*where);
        if (n > max) {
            error(*where + "：路径长 " + std::to_string(n) + " 个字符，超过 Windows 的 260 个字符上限（系统未开启长路径支持 LongPathsEnabled）");
            return;
        }
    }
}

void Checker::check_space(const VolumeCheck& v)
{
    // One per cent, but at least 1 MiB: 50 MiB taken gets a margin of 1 MiB, 1000 MiB gets 10 MiB.
    const std::uint64_t margin = std::max(kMinMargin, v.taken / 100);
    const std::uint64_t needed = v.taken + margin;
    // Recorded before the early return, so plan_text lists volumes with unknown free space too.
    out_.spaces.push_back({v.folder, v.info.type, needed, v.written, v.info.free_bytes, v.info.free_known});
    if (!v.info.free_known || v.written == 0) return;
    const std::string where = v.folder + "（" + volume_text(v.info) + "）";
    // With 1000 MiB taken and 1010 MiB needed, 990 MiB free is an error, 1005 MiB a warning, and
    // 1010 MiB passes without a word.
    if (v.info.free_bytes < v.taken)
        error(where + "：磁盘空间不足，需要 " + size_text(needed) + "，可用 " + size_text(v.info.free_bytes));
    else if (v.info.free_bytes < needed)
        out_.problems.push_back({false, where + "：剩余空间很紧，需要 " + size_text(needed) + "（含余量），可用 " +
                                            size_text(v.info.free_bytes) + "，写入可能因空间不足而失败"});
}

Preflight Checker::run(std::vector<PlannedWrite> writes)
{
    long_paths_ = platform::long_paths_enabled();
    for (const PlannedWrite& w : writes) {
        VolumeCheck& v = volume_of(w.target);
        check_names(v, w);
        check_size(v, w);
        check_path_length(w);
        // A moved file had its names and size checked above but is counted as needing no new room.
        if (w.moved) continue;
        v.written += w.size;
        // Rounds up to whole blocks: 1 byte takes 4096, 5000 bytes take 8192, an empty file 0; a
        // folder adds one block for itself.
        v.taken += (w.size + kBlock - 1) / kBlock * kBlock + (w.folder ? kBlock : 0);
    }
    // Has to wait until the sums are complete. order_ gives the order in which volumes were met,
    // where the map would go by id.
    for (const std::string& id : order_) check_space(volumes_.at(id));
    out_.writes = std::move(writes);
    return std::move(out_);
}

}  // namespace

bool Preflight::failed() const
{
    return std::any_of(problems.begin(), problems.end(), [](const Problem& p) { return p.error; });
}

// Line breaks go between the entries, not after the last, since callers add their own text behind
// it.
std::string Preflight::problem_text() const
{
    std::string text;
    for (const Problem& p : problems) {
        if (!text.empty()) text += '\n';
        text += p.error ? "错误：" : "警告：";
        text += p.text;
    }
    return text;
}

// First a line for each volume, then one for each write; folders are shown by a separator at the
// end and without a size.
std::string Preflight::plan_text() const
{
    std::string text;
    for (const TargetSpace& s : spaces) {
        text += "目标 " + s.folder + "（" + (s.type.empty() ? std::string("未知文件系统") : s.type) + "）：写入 " +
                size_text(s.written) + "，需要 " + size_text(s.needed) + "，可用 " +
                (s.free_known ? size_text(s.free) : std::string("未知")) + "\n";
    }
    for (const PlannedWrite& w : writes) {
        if (w.folder) text += "  " + w.path + platform::kSeparator + "\n";
        else text += "  " + w.path + "  " + size_text(w.size) + (w.moved ? "（移动）" : "") + "\n";
    }
    return text;
}

// A new Checker for each call, so no names or sums carry over from an earlier check.
Preflight check_writes(std::vector<PlannedWrite> writes) { return Checker().run(std::move(writes)); }

// True means go on, false that the user declined.
bool settle_preflight(const Preflight& check, const std::string& target, Reporter& reporter)
{
    // Comes before the question: with an error in the list the user is not asked, and the message
    // carries the warnings as well.
    if (check.failed())
        throw OperationError({}, target, "写入前检查发现以下问题，未写入任何文件：\n" + check.problem_text());
    if (check.problems.empty()) return true;
    return reporter.confirm(kPreflightTitle, "写入前检查发现以下问题：\n" + check.problem_text() + "\n\n是否继续？");
}

// An empty optional tells the caller to carry on with the run; a result is to be returned as it
// is. Errors do not come back this way but leave as the OperationError from settle_preflight.
std::optional<RunResult> stop_after_preflight(const Preflight& check, const std::string& target, Reporter& reporter)
{
    if (settle_preflight(check, target, reporter)) return std::nullopt;
    RunResult result;
    result.cancelled = true;
    result.unfinished.push_back("写入前检查后已取消，未写入任何文件");
    reporter.status("已取消：写入前检查后已取消，未写入任何文件");
    return result;
}

}  // namespace clip::transfer
