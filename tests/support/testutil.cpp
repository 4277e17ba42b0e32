/*
 * Builds the files that the suites work on and reads results back for comparison. write_file() and
 * read_file() carry raw bytes and throw on failure, and the other helpers rest on them: HostEnv
 * lays out folders, a config and drafts, while tree_of() turns a folder into a map that two runs
 * can compare. Archives are assembled in memory, byte by byte, so that a test controls each name
 * and flag; zip_folder_itself() only collects entries and leaves the format to write_raw_zip().
 */
#include "testutil.h"

#include "core/u8path.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace testutil {

void write_file(const fs::path& file, std::string_view content)
{
    // A bare file name has no parent, and create_directories must not be handed an empty path.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    // A failed open is caught here too: the stream is then already in a failed state and the write
    // does nothing.
    if (!out) throw std::runtime_error("cannot write " + clip::from_path(file));
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + clip::from_path(file));
    std::ostringstream s;
    // For an empty file this sets the fail state of `s`, as nothing was inserted, but str() still
    // returns the empty string wanted.
    s << in.rdbuf();
    return s.str();
}

std::string slashed(const fs::path& path)
{
    std::string s = clip::from_path(path);
#ifdef _WIN32
    std::replace(s.begin(), s.end(), '\\', '/');  // elsewhere a backslash belongs to a name
#endif
    return s;
}

bool make_symlink(const fs::path& target, const fs::path& link)
{
#ifdef _WIN32
    // The C++ library makes no links on Windows; Wine says it made one and makes nothing.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return false;
    // The link itself is examined, not its target: only a reparse point proves that something was
    // really made.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code ec;
    // With an error code nothing is thrown; a name already taken at `link` also ends in false.
    fs::create_symlink(target, link, ec);
    return !ec;
#endif
}

bool put_not_a_file(NotAFile kind, const fs::path& at)
{
#ifdef _WIN32
    (void)kind;
    (void)at;
    return false;
#else
    if (kind == NotAFile::Pipe) return ::mkfifo(at.c_str(), 0600) == 0;
    return make_symlink("/dev/zero", at);
#endif
}

// The map sorts by path, so the order in which the system lists a folder does not matter. An empty
// root gives an empty map.
std::map<std::string, std::string> tree_of(const fs::path& root)
{
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = slashed(fs::relative(it->path(), root));
        t[rel] = it->is_directory() ? std::string("<dir>") : read_file(it->path());
    }
    return t;
}

// In the system's own separators, as the program keeps paths (on Windows a
// temporary folder comes as "C:/...").
HostEnv::HostEnv(const fs::path& b)
    : base(fs::absolute(b).make_preferred()),
      draft_root((base / "AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft").make_preferred()),
      cache((base / "AppData/Local/MontaviPro/User Data/Cache").make_preferred()),
      resources((base / "AppData/Local/MontaviPro/Apps/5.9.0.11632/Resources").make_preferred()),
      workdir(base / "work"),
      desktop(base / "Desktop")
{
    // `base` needs no entry, being created as a parent. Folders that exist already are accepted,
    // so a second HostEnv on the same base works.
    for (const auto& p : {draft_root, cache, resources, workdir, desktop}) fs::create_directories(p);
}

void HostEnv::write_config() const
{
    write_file(workdir / "config.ini",
               "[paths]\ndraft_path = " + clip::from_path(draft_root) + "\ncache_path = " + clip::from_path(cache) +
                   "\nequip_path = " + clip::from_path(resources) + "\nmeta_path = \nmeta_path_simp = \n\n");
}

fs::path HostEnv::make_draft(const std::string& name, std::string_view content, std::string_view meta) const
{
    fs::path d = draft_root / clip::to_path(name);
    write_file(d / "draft_content.json", content);
    write_file(d / "draft_meta_info.json", meta);
    // Forward slashes keep Windows separators from being read as JSON escapes.
    write_file(d / "draft_agency_config.json", R"({"draft_path":")" + slashed(d) + "\"}");
    return d;
}

}  // namespace testutil

namespace testutil {

// Each entry goes out twice: as a local header followed by its data in `out`, and as a directory
// record in `central`, which is appended after the last entry. The fields are 16 and 32 bits wide
// without ZIP64, so a test must stay below 65,536 entries and 4 GiB.
void write_raw_zip(const std::filesystem::path& file, const std::vector<RawZipEntry>& entries)
{
    std::string out, central;
    // Low byte first, as the format requires: 0x0800 is written as 00 08.
    auto u16 = [](std::string& s, unsigned v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, unsigned long v) {
        u16(s, unsigned(v & 0xFFFF));
        u16(s, unsigned((v >> 16) & 0xFFFF));
    };
    for (const RawZipEntry& e : entries) {
        const unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()));
        const unsigned flags = e.utf8_flag ? 0x0800 : 0;
        // Taken before the header is added, since the directory record must point at the header's
        // first byte. After a first entry "a" holding "hi", the second starts at 30 + 1 + 2 = 33.
        const std::size_t offset = out.size();
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, flags);
        u16(out, 0);       // stored
        u16(out, 0);       // time
        u16(out, 0x21);    // 1980-01-01
        u32(out, crc);
        // Compressed and plain size are the same because the data is stored.
        u32(out, e.data.size());
        u32(out, e.data.size());
        u16(out, unsigned(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += e.data;

        u32(central, 0x02014b50);
        u16(central, 20);  // made by MS-DOS (FAT), as Windows writes
        u16(central, 20);
        u16(central, flags);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, e.data.size());
        u32(central, e.data.size());
        u16(central, unsigned(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        // The MS-DOS attributes: directory for a name ending with "/", archive for a file.
        u32(central, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0x20);
        u32(central, offset);
        central += e.name;
    }
    // The end record needs the place where the directory starts, so it is noted before `central`
    // is appended.
    const std::size_t central_at = out.size();
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, unsigned(entries.size()));
    u16(out, unsigned(entries.size()));
    u32(out, central.size());
    u32(out, central_at);
    u16(out, 0);
    write_file(file, out);
}

void zip_folder_itself(const fs::path& folder, const fs::path& zip, std::vector<RawZipEntry> beside)
{
    // `folder` must not end with a separator, or filename() would be empty and the top name lost.
    const std::string top = clip::from_path(folder.filename()) + "/";
    std::vector<RawZipEntry> entries{{top, "", true}};
    std::vector<fs::path> found{fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()};
    // Directory order differs between systems; sorting makes the archive repeatable and puts a
    // folder before its contents. For "Trip" with meta/a.mp4 the entries are "Trip/", "Trip/meta/"
    // and "Trip/meta/a.mp4".
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) {
        std::string rel = clip::from_path(p.lexically_relative(folder));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (fs::is_directory(p)) entries.push_back({top + rel + "/", "", true});
        else entries.push_back({top + rel, read_file(p), true});
    }
    // These keep the names and flags the caller gave, without the top folder in front.
    for (auto& e : beside) entries.push_back(std::move(e));
    write_raw_zip(zip, entries);
}

}  // namespace testutil
