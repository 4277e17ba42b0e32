#include "core/platform/volumeinfo.h"

#include "core/filebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
struct Mounted {
    std::string type, source;
};

// Undoes the octal escapes (\040 for a blank) of a mountinfo field.
std::string unescaped(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view o = field.substr(i + 1, 3);
            if (o.find_first_not_of("01234567") == std::string_view::npos) {
                out += char((o[0] - '0') * 64 + (o[1] - '0') * 8 + (o[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

Mounted mount_of(dev_t dev)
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
        std::string_view rest = line.substr(dash + 3);
        Mounted m;
        m.type = std::string(rest.substr(0, rest.find(' ')));
        rest.remove_prefix(std::min(rest.size(), m.type.size() + 1));
        m.source = unescaped(rest.substr(0, rest.find(' ')));
        return m;
    }
    return {};
}

// A FUSE file system on a block device that names no subtype (ntfs-3g and
// exfat-fuse alike): its boot sector says which it is, where this user may
// read the device. Unknown otherwise.
VolumeKind boot_sector_kind(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return VolumeKind::Unknown;
    char sector[512] = {};
    const ssize_t n = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    if (n < 90) return VolumeKind::Unknown;
    const std::string_view oem(sector + 3, 8);
    if (oem == "EXFAT   ") return VolumeKind::ExFat;
    if (oem == "NTFS    ") return VolumeKind::Ntfs;
    if (std::string_view(sector + 82, 5) == "FAT32") return VolumeKind::Fat32;
    return VolumeKind::Unknown;
}

VolumeKind fuse_kind(const std::string& type, const std::string& source)
{
    const std::string sub = type.substr(type.find('.') == std::string::npos ? type.size() : type.find('.') + 1);
    if (sub == "exfat" || sub == "exfat-fuse") return VolumeKind::ExFat;
    if (sub == "fusefat" || sub == "vfat" || sub == "fat") return VolumeKind::Fat32;
    if (sub.rfind("ntfs", 0) == 0 || sub.rfind("lowntfs", 0) == 0) return VolumeKind::Ntfs;
    // ntfs-3g and exfat-fuse name no subtype; both hold what NTFS holds, as far as the checks go.
    if (type == "fuseblk") {
        const VolumeKind k = boot_sector_kind(source);
        return k == VolumeKind::Unknown ? VolumeKind::Ntfs : k;
    }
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
    // A file system that reports no size at all (fusefat) says nothing of its room either.
    info.free_known = fs.f_blocks > 0;
    if (fs.f_namelen > 0) info.name_max = std::min<std::uint32_t>(255, std::uint32_t(fs.f_namelen));
    const long magic = long(fs.f_type);
    if (magic == kFuse) {
        const Mounted m = mount_of(st.st_dev);
        info.type = m.type;
        info.kind = fuse_kind(m.type, m.source);
        if (m.type == "fuseblk") info.type = m.type + "（" + kind_name(info.kind) + "）";
        return info;
    }
    info.kind = magic == kMsdos ? VolumeKind::Fat32
                : magic == kExfat ? VolumeKind::ExFat
                : (magic == kNtfs || magic == kNtfs3) ? VolumeKind::Ntfs
                                                      : VolumeKind::Other;
    for (const Known& k : kTypes)
        if (k.magic == magic) info.type = k.type;
    if (info.type.empty()) info.type = mount_of(st.st_dev).type;
    return info;
}

bool system_long_paths() { return true; }

}  // namespace clip::platform
