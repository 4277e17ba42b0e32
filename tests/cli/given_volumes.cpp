// Linked into the command line that the suites run, never into the shipped
// one: CLIPTESSA_TEST_VOLUMES gives folders a file system's kind and free
// space (a line each: "KIND FREE FOLDER", KIND one of fat32 exfat ntfs
// other), so that a FAT32 stick or a full disk needs no mount; and
// CLIPTESSA_TEST_READBACK names a file whose bytes read back from the disk
// differ from those written (its first byte), as a failing disk's would.
#include "core/platform/diskread.h"
#include "core/platform/volumeinfo.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

[[maybe_unused]] const bool given = [] {
    using clip::platform::VolumeKind;
    if (const char* list = std::getenv("CLIPTESSA_TEST_VOLUMES")) {
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            unsigned long long free = 0;
            if (!(words >> kind >> free)) continue;
            std::string folder;
            std::getline(words >> std::ws, folder);
            clip::platform::VolumeInfo v;
            v.kind = kind == "fat32" ? VolumeKind::Fat32 : kind == "exfat" ? VolumeKind::ExFat
                     : kind == "ntfs" ? VolumeKind::Ntfs : VolumeKind::Other;
            v.type = kind == "other" ? std::string("ext4") : clip::platform::kind_name(v.kind);
            v.free_bytes = free;
            v.free_known = true;
            clip::platform::give_volume_info(folder, v);
        }
    }
    if (const char* name = std::getenv("CLIPTESSA_TEST_READBACK")) {
        const std::string changed = name;
        clip::platform::set_read_back_hook([changed](const std::string& path, std::uint64_t offset, char* data,
                                                     std::size_t size) {
            if (offset == 0 && size > 0 && path.size() >= changed.size() &&
                path.compare(path.size() - changed.size(), changed.size(), changed) == 0)
                data[0] ^= 0x01;
        });
    }
    return true;
}();

}  // namespace
