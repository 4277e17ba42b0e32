#include "core/platform/volumeinfo.h"

#include "core/filebuffer.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <string_view>

namespace clip::platform {

namespace {

// statfs's f_type of the file systems the checks know.
constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kNtfs = 0x5346544e, kNtfs3 = 0x7366746e, kFuse = 0x65735546;

struct Known {
    long magic;
    const char* type;
};
constexpr Known kTypes[] = {{kMsdos, "vfat"},         {kExfat, "exfat"},      {kNtfs, "ntfs"},
                            {kNtfs3, "ntfs3"},        {0xEF53, "ext4"},       {0x9123683E, "btrfs"},
                            {0x58465342, "xfs"},      {0x01021994, "tmpfs"},  {0x794c7630, "overlay"},
                            {0x2FC12FC1, "zfs"},      {0x6969, "nfs"},        {0xFF534D42, "cifs"},
                            {0xF2F52010, "f2fs"},     {0x5346414F, "afs"}};

// The type that the mount table gives the file system of device `dev`: a
// FUSE file system names itself there ("fuseblk" for ntfs-3g, "fuse.exfat",
// "fuseblk.fusefat"...), not in statfs.
std::string mount_type_of(dev_t dev)
{
    FileBuffer table;
    if (table.read("/proc/self/mountinfo", 0)) return {};
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string_view text = table.view();
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // "id parent major:minor root mount options... - type source super-options"
        std::size_t a = line.find(' ');
        if (a == std::string_view::npos) continue;
        a = line.find(' ', a + 1);
        if (a == std::string_view::npos) continue;
        const std::size_t b = line.find(' ', a + 1);
        if (line.substr(a + 1, b - a - 1) != want) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        const std::string_view rest = line.substr(dash + 3);
        return std::string(rest.substr(0, rest.find(' ')));
    }
    return {};
}

VolumeKind fuse_kind(const std::string& type)
{
    const std::string sub = type.substr(type.find('.') == std::string::npos ? type.size() : type.find('.') + 1);
    if (sub == "exfat" || sub == "exfat-fuse") return VolumeKind::ExFat;
    if (sub == "fusefat" || sub == "vfat" || sub == "fat") return VolumeKind::Fat32;
    if (sub.rfind("ntfs", 0) == 0 || sub.rfind("lowntfs", 0) == 0) return VolumeKind::Ntfs;
    // ntfs-3g, the common driver on a block device, names no subtype.
    if (type == "fuseblk") return VolumeKind::Ntfs;
    return VolumeKind::Other;
}

}  // namespace

std::optional<VolumeInfo> system_volume_info(const std::string& path)
{
    struct statfs fs {};
    struct stat st {};
    if (::statfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    VolumeInfo info;
    info.id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    info.free_bytes = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    info.free_known = true;
    if (fs.f_namelen > 0) info.name_max = std::min<std::uint32_t>(255, std::uint32_t(fs.f_namelen));
    const long magic = long(fs.f_type);
    if (magic == kFuse) {
        info.type = mount_type_of(st.st_dev);
        info.kind = fuse_kind(info.type);
        return info;
    }
    info.kind = magic == kMsdos ? VolumeKind::Fat32
                : magic == kExfat ? VolumeKind::ExFat
                : (magic == kNtfs || magic == kNtfs3) ? VolumeKind::Ntfs
                                                      : VolumeKind::Other;
    for (const Known& k : kTypes)
        if (k.magic == magic) info.type = k.type;
    if (info.type.empty()) info.type = mount_type_of(st.st_dev);
    return info;
}

bool system_long_paths() { return true; }

}  // namespace clip::platform
