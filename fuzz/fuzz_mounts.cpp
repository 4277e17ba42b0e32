// The two readers of /proc/self/mountinfo: the volumes (the disks to search)
// and the walker's mount points. On any text every volume is a folder, once,
// and a mount point to the walker too. On a list made from the rest of the
// input (octal escapes, optional fields, binds of one tree twice, network and
// FUSE types), the walker gets every mount point as written and the volumes
// are exactly the disks.
#include "core/platform.h"
#include "host/dirwalker.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// The kernel escapes these four in a path field.
std::string escaped(std::string_view s)
{
    static const char digits[] = "01234567";
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            out += '\\';
            out += digits[c >> 6];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
        } else {
            out += char(c);
        }
    }
    return out;
}

bool is_dir(const std::string& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Folders the made lists mount; names with the characters the kernel escapes.
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> out;
        for (const char* name : {"disk", "with space", "tab\there", "back\\slash", "line\nbreak", "桌面"}) {
            out.push_back(fuzz::scratch() + "/" + name);
            fs::create_directories(out.back());
        }
        fuzz::put_file(fuzz::scratch() + "/file", "a file bound over a file");
        out.push_back(fuzz::scratch() + "/file");
        out.push_back(fuzz::scratch() + "/gone");
        return out;
    }();
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (data[0] & 1) {
        const std::string text = in.ConsumeRemainingBytesAsString();
        const auto volumes = clip::platform::volumes_in(text);
        const auto points = clip::detail::parse_mountinfo(text);
        for (const auto& v : volumes) {
            FUZZ_CHECK(std::count(volumes.begin(), volumes.end(), v) == 1);
            FUZZ_CHECK(is_dir(v));
            FUZZ_CHECK(std::find(points.begin(), points.end(), v) != points.end());
        }
        for (const auto& p : points) FUZZ_CHECK(!p.empty() && p.front() == '/');
        return 0;
    }
    std::string text;
    std::vector<std::string> points, disks;
    std::set<std::string> seen_points, seen_trees;
    for (int id = 20; in.remaining_bytes() > 0 && id < 40; ++id) {
        const std::string point = in.ConsumeBool() ? std::string("/") : folders[in.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
        const std::string device = "8:" + std::to_string(in.ConsumeIntegralInRange(0, 3));
        const std::string root = in.ConsumeBool() ? "/" : "/sub dir";
        // Disks, then what is none: memory, network, FUSE without a block device.
        static const char* const kinds[] = {"ext4 /dev/sda1", "fuseblk /dev/sdb1", "tmpfs tmpfs", "nfs4 server:/export",
                                            "fuse.sshfs u@host:/", "fuse /dev/fuse"};
        const std::size_t kind = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kinds) - 1);
        const bool disk = kind < 2;
        std::string optional;
        for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) optional += " shared:" + std::to_string(n);
        text += std::to_string(id) + " 1 " + device + " " + escaped(root) + " " + escaped(point) + " rw,relatime" +
                optional + " - " + kinds[kind] + " rw\n";
        points.push_back(point);
        const std::string tree = device + " " + root;
        if (disk && is_dir(point) && !seen_points.count(point) && !seen_trees.count(tree)) {
            seen_points.insert(point);
            seen_trees.insert(tree);
            disks.push_back(point);
        }
    }
    FUZZ_CHECK(clip::detail::parse_mountinfo(text) == points);
    FUZZ_CHECK(clip::platform::volumes_in(text) == disks);
    return 0;
}
