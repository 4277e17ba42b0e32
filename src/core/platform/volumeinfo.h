#pragma once
// What the file system that will hold a path is and what it can take, asked
// of the system (never guessed from a name), so that a run can be checked
// before it writes. volumeinfo_posix.cpp on Linux (statfs, and the mount
// table for FUSE file systems), volumeinfo_windows.cpp on Windows
// (GetVolumeInformationW, GetDiskFreeSpaceExW).
#include <cstdint>
#include <optional>
#include <string>

namespace clip::platform {

enum class VolumeKind { Unknown, Fat32, ExFat, Ntfs, Other };

struct VolumeInfo {
    VolumeKind kind = VolumeKind::Unknown;
    std::string type;            // the system's name for it: "vfat", "exfat", "NTFS", "ext4"...
    std::string id;              // tells file systems apart (device, volume serial)
    std::uint64_t free_bytes = 0;  // what an unprivileged writer may still use
    bool free_known = false;
    std::uint32_t name_max = 255;  // of one name: bytes on Linux, UTF-16 units on Windows
};

// The file system that holds `path`, or would hold it: a path that does not
// exist yet is answered for the nearest folder above it that does. nullopt
// when not even that can be asked.
std::optional<VolumeInfo> volume_info(const std::string& path);

// Whether a whole path may pass 260 characters (Windows: the system's
// LongPathsEnabled; elsewhere always).
bool long_paths_enabled();

// Test hook: from now on, paths at or under `folder` are answered with
// `info` (its id made from `folder` when empty), so that tests see a FAT32
// stick or a full disk without a mount. An empty `folder` forgets every
// given answer. The answer for the longest given folder wins.
void give_volume_info(const std::string& folder, const VolumeInfo& info);
// Test hook: the answer of long_paths_enabled; nullopt brings the system's back.
void give_long_paths(std::optional<bool> enabled);

// The limits a kind of file system sets, as the checks apply them.
bool names_fold_case(VolumeKind kind);      // FAT32, exFAT, NTFS (as Windows uses it)
bool holds_windows_names_only(VolumeKind kind);  // no \ / : * ? " < > |, control characters, trailing dot or blank
std::uint64_t largest_file(VolumeKind kind);  // 0: no limit to check
const char* kind_name(VolumeKind kind);       // "FAT32", "exFAT", "NTFS", ...

// What the system says of the existing folder or file `path`, without the
// test hook (each side's own file).
std::optional<VolumeInfo> system_volume_info(const std::string& path);
bool system_long_paths();

}  // namespace clip::platform
