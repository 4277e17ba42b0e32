/*
 * Resolves a path to the root of its volume, then asks that root for name, serial, name length and
 * free space. Failing to find the root or read the volume gives nullopt, while a failed space
 * query merely leaves free_known false. The long path setting is a separate registry lookup.
 */
#include "core/platform/volumeinfo.h"

#include "core/platform.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace clip::platform {

std::optional<VolumeInfo> system_volume_info(const std::string& path)
{
    const std::wstring wide = widen(path);
    // Two spare units, for a trailing backslash and the terminator: "C:" needs four units as "C:\"
    // plus its null.
    std::vector<wchar_t> root(wide.size() + 2);
    if (!::GetVolumePathNameW(wide.c_str(), root.data(), DWORD(root.size()))) return std::nullopt;
    wchar_t fs_name[MAX_PATH + 1] = {};
    DWORD serial = 0, max_component = 0, flags = 0;
    if (!::GetVolumeInformationW(root.data(), nullptr, 0, &serial, &max_component, &flags, fs_name,
                                 DWORD(std::size(fs_name))))
        return std::nullopt;
    VolumeInfo info;
    info.type = narrow(fs_name);
    char id[16];
    std::snprintf(id, sizeof id, "%08lx", static_cast<unsigned long>(serial));
    info.id = id;
    // A reported zero keeps the default, and larger values are capped at 255.
    if (max_component > 0) info.name_max = max_component < 255 ? std::uint32_t(max_component) : 255u;
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(root.data(), &available, nullptr, nullptr)) {
        info.free_bytes = available.QuadPart;
        info.free_known = true;
    }
    // "FAT" is FAT12/16, whose limits FAT32's include.
    if (info.type == "FAT32" || info.type == "FAT") info.kind = VolumeKind::Fat32;
    else if (info.type == "exFAT") info.kind = VolumeKind::ExFat;
    else if (info.type == "NTFS") info.kind = VolumeKind::Ntfs;
    else info.kind = VolumeKind::Other;
    return info;
}

bool system_long_paths()
{
    // The size is in bytes, and a value that is missing or not a DWORD counts as disabled.
    DWORD value = 0, size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                       RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return false;
    return value != 0;
}

}  // namespace clip::platform
