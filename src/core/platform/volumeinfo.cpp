/*
 * Answers what file system a path is on, from test answers if one covers the path and from the
 * system otherwise. The answers sit in one process-wide record behind a mutex, which the give_
 * functions fill and the queries read. Folders are normalised both when stored and when looked up,
 * so the two spellings compare as plain text. The remaining functions map a volume kind to its
 * limits and its display name.
 */
#include "core/platform/volumeinfo.h"

#include "core/u8path.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace clip::platform {

namespace {

// Made on first use: a test program gives its answers before main.
struct Given {
    std::mutex mutex;
    std::map<std::string, VolumeInfo> volumes;  // by folder, lexically normal
    std::optional<bool> long_paths;
};
Given& given()
{
    static Given g;
    return g;
}

// Works on the text alone: "/a/b/../c/" becomes "/a/c", and a lone "/" keeps its separator.
std::string normal(const std::string& path)
{
    std::string n = from_path(to_path(path).lexically_normal());
    while (n.size() > 1 && (n.back() == '/' || n.back() == '\\')) n.pop_back();
    return n;
}

// A bare prefix is not enough: "/mnt/usb" covers "/mnt/usb/x" but not "/mnt/usb2". A folder that
// itself ends in a separator, such as "/", needs no further one after it.
bool at_or_under(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || path[folder.size()] == '\\' ||
           folder.back() == '/' || folder.back() == '\\';
}

// Takes the mutex itself, which is not recursive, so a caller must not hold it. The result is a
// copy, since the map entry may change once the lock is gone.
std::optional<VolumeInfo> given_for(const std::string& path)
{
    std::lock_guard lock(given().mutex);
    if (given().volumes.empty()) return std::nullopt;
    const std::string p = normal(path);
    const VolumeInfo* best = nullptr;
    std::size_t best_size = 0;
    for (const auto& [folder, info] : given().volumes)
        if (at_or_under(p, folder) && (!best || folder.size() > best_size)) {
            best = &info;
            best_size = folder.size();
        }
    return best ? std::optional<VolumeInfo>(*best) : std::nullopt;
}

}  // namespace

std::optional<VolumeInfo> volume_info(const std::string& path)
{
    if (auto answer = given_for(path)) return answer;
    // A folder the run will make is on the file system of the folder it goes into.
    fs::path p = to_path(path);
    std::error_code ec;
    for (;;) {
        if (fs::exists(fs::symlink_status(p, ec))) return system_volume_info(from_path(p));
        // Ends the climb at a root or once a relative path is used up; without it the loop would
        // not finish.
        if (!p.has_relative_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
}

bool long_paths_enabled()
{
    {
        std::lock_guard lock(given().mutex);
        if (given().long_paths) return *given().long_paths;
    }
    return system_long_paths();
}

void give_volume_info(const std::string& folder, const VolumeInfo& info)
{
    std::lock_guard lock(given().mutex);
    if (folder.empty()) {
        given().volumes.clear();
        return;
    }
    VolumeInfo v = info;
    if (v.id.empty()) v.id = "given:" + normal(folder);
    given().volumes[normal(folder)] = std::move(v);
}

void give_long_paths(std::optional<bool> enabled)
{
    std::lock_guard lock(given().mutex);
    given().long_paths = enabled;
}

// holds_windows_names_only relies on this same set, so a kind added here changes both answers.
bool names_fold_case(VolumeKind kind)
{
    return kind == VolumeKind::Fat32 || kind == VolumeKind::ExFat || kind == VolumeKind::Ntfs;
}

bool holds_windows_names_only(VolumeKind kind) { return names_fold_case(kind); }

std::uint64_t largest_file(VolumeKind kind)
{
    // FAT32 keeps a file's size in 32 bits: 4 GiB less one byte.
    return kind == VolumeKind::Fat32 ? (std::uint64_t(4) << 30) - 1 : 0;
}

const char* kind_name(VolumeKind kind)
{
    switch (kind) {
    case VolumeKind::Fat32: return "FAT32";
    case VolumeKind::ExFat: return "exFAT";
    case VolumeKind::Ntfs: return "NTFS";
    case VolumeKind::Other: return "其他";
    case VolumeKind::Unknown: break;
    }
    return "未知";
}

}  // namespace clip::platform
