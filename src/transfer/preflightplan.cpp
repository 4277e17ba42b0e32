// What a pack or an import run would write, as the check sees it: the same
// names the runs make, the sizes of what they copy.
#include "transfer/preflight.h"

#include "core/paths.h"
#include "core/platform.h"
#include "core/tempname.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "host/pathmanager.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "transfer/pieces.h"
#include "transfer/zipunpack.h"
#include "transfer/zipvolumes.h"

#include <simdjson.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

const std::string kSep(1, platform::kSeparator);

std::string join(const std::string& folder, const std::string& rel)
{
    if (!folder.empty() && (folder.back() == '/' || folder.back() == platform::kSeparator)) return folder + rel;
    return folder + kSep + rel;
}

// "/" of a relative name in the system's separator.
std::string native(std::string rel)
{
    for (char& c : rel)
        if (c == '/') c = platform::kSeparator;
    return rel;
}

struct TreeEntry {
    std::string rel;  // "/"-separated
    std::uint64_t size = 0;
    bool folder = false;
};

// What a copy of `folder` carries: its files and folders, links left out as
// the copy leaves them out.
std::vector<TreeEntry> tree_of(const std::string& folder)
{
    std::vector<TreeEntry> out;
    std::error_code ec;
    const fs::path root = to_path(folder);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        std::string rel = from_path(it->path().lexically_relative(root));
        std::replace(rel.begin(), rel.end(), platform::kSeparator, '/');
        if (fs::is_directory(st)) out.push_back({rel, 0, true});
        else if (fs::is_regular_file(st)) out.push_back({rel, it->file_size(ec), false});
        if (fs::is_symlink(st)) it.disable_recursion_pending();
        ec.clear();
    }
    return out;
}

// Adds `entries` as they arrive under `dest` (below `target`), written at `work` meanwhile.
void add_tree(std::vector<PlannedWrite>& writes, const std::string& target, const std::string& dest,
              const std::string& work, const std::vector<TreeEntry>& entries, bool moved = false)
{
    for (const TreeEntry& e : entries)
        writes.push_back({target, join(dest, native(e.rel)), work.empty() ? std::string() : join(work, native(e.rel)),
                          e.size, e.folder, moved});
}

std::uint64_t total_of(const std::vector<TreeEntry>& entries)
{
    std::uint64_t n = 0;
    for (const TreeEntry& e : entries) n += e.size;
    return n;
}

// The media a draft's pack copies into "meta", by their places there; those
// of `limit` bytes or more as their pieces. The fonts that travel with them
// are left to the margin: finding them parses the whole draft_content.json
// (tens of MB, a quarter of a second for 1 GB of media), which the pack does itself.
std::vector<TreeEntry> media_of(const std::string& draft, std::uint64_t limit)
{
    std::vector<std::string> files;
    std::unordered_map<std::string, std::uint64_t> size_of;
    // One status call each: file_size fails for what is no file (a folder, nothing).
    auto take = [&](const std::string& p) {
        std::error_code ec;
        if (p.empty() || p.find('\0') != std::string::npos || !to_path(p).is_absolute()) return;
        const std::uint64_t size = fs::file_size(to_path(p), ec);
        if (ec) return;
        files.push_back(p);
        size_of.emplace(p, size);
    };
    try {
        for (const auto& p : media_paths_of(draft + "/draft_meta_info.json")) take(p);
    } catch (const std::exception&) {
        // The run names a draft it cannot read; the check only sizes what it can.
    }
    std::vector<TreeEntry> out;
    std::vector<MetaPlace> places = plan_meta(files);
    std::vector<std::uint64_t> sizes;
    for (const MetaPlace& place : places) sizes.push_back(size_of[place.source]);
    std::vector<std::vector<std::uint64_t>> pieces(places.size());
    for (auto& plan : plan_pieces(places, sizes, limit)) pieces[plan.place] = std::move(plan.sizes);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const MetaPlace& place = places[i];
        const auto slash = place.relative.rfind('/');
        if (slash != std::string::npos) out.push_back({place.relative.substr(0, slash), 0, true});
        if (pieces[i].empty()) out.push_back({place.relative, sizes[i], false});
        for (std::size_t k = 0; k < pieces[i].size(); ++k)
            out.push_back({piece_name(place.relative, k, pieces[i].size()), pieces[i][k], false});
    }
    return out;
}

// The manifest and config.ini beside them, a generous guess of their sizes.
std::uint64_t package_text_size(std::size_t files) { return (std::uint64_t(1) << 16) + 256 * std::uint64_t(files); }

void plan_pack(PathManager& /*store*/, const PackOptions& o, const std::string& draft, std::vector<PlannedWrite>& writes)
{
    const std::string name = folder_name(draft);
    const std::string pkg = package_folder_path(o.export_dir, name, time_stamp());
    const std::vector<TreeEntry> tree = tree_of(draft);
    const std::uint64_t limit = piece_limit(o.export_dir, o.split);
    // A zip holds its media whole: the archive is what goes in volumes.
    const std::vector<TreeEntry> media =
        o.only_index ? std::vector<TreeEntry>{} : media_of(draft, o.zip ? 0 : limit);
    const std::uint64_t texts = package_text_size(tree.size() + media.size());
    if (o.zip) {
        // Each entry's header and directory record name it twice.
        std::uint64_t size = total_of(tree) + total_of(media) + texts;
        for (const auto& e : tree) size += 2 * e.rel.size() + 128;
        for (const auto& e : media) size += 2 * e.rel.size() + 128;
        const std::string tmp = join(o.export_dir, temp_name("zip"));
        const std::vector<std::uint64_t> volumes = piece_sizes(size, limit);
        if (volumes.empty()) writes.push_back({o.export_dir, pkg + ".zip", tmp, size, false, false});
        for (std::size_t i = 0; i < volumes.size(); ++i)
            writes.push_back({o.export_dir, volume_name(pkg + ".zip", i), volume_name(tmp, i), volumes[i], false, false});
        return;
    }
    const std::string work = join(o.export_dir, temp_name("pack"));
    writes.push_back({o.export_dir, pkg, work, 0, true, false});
    writes.push_back({o.export_dir, join(pkg, name), join(work, name), 0, true, false});
    add_tree(writes, o.export_dir, join(pkg, name), join(work, name), tree);
    writes.push_back({o.export_dir, join(pkg, kConfigName), join(work, kConfigName), texts, false, false});
    if (media.empty()) return;
    writes.push_back({o.export_dir, join(pkg, kMetaName), join(work, kMetaName), 0, true, false});
    add_tree(writes, o.export_dir, join(pkg, kMetaName), join(work, kMetaName), media);
}

// The entries of a zipped package, names as UTF-8 where they are (the unpack
// refuses the others itself).
std::vector<TreeEntry> zip_entries(const std::string& zip)
{
    std::vector<TreeEntry> out;
    int err = 0;
    zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw || zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) continue;
        std::string name = raw;
        if (!simdjson::validate_utf8(name.data(), name.size())) continue;
        const bool folder = !name.empty() && name.back() == '/';
        while (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) out.push_back({name, folder ? 0 : std::uint64_t(st.size), folder});
    }
    zip_discard(za);
    return out;
}

// A folder package's media as they arrive: each file in pieces joined.
std::vector<TreeEntry> joined_media(const std::string& package)
{
    std::vector<TreeEntry> meta = tree_of(join(package, kMetaName));
    std::vector<MediaPieces> sets;
    try {
        sets = recorded_pieces(package);
    } catch (const FileError&) {
        return meta;  // the run names the record
    }
    for (const MediaPieces& m : sets) {
        std::erase_if(meta, [&](const TreeEntry& e) {
            return !e.folder && e.rel.size() > m.place.size() + 1 && e.rel.rfind(m.place + ".", 0) == 0 &&
                   e.rel.find_first_not_of("0123456789", m.place.size() + 1) == std::string::npos;
        });
        meta.push_back({m.place, m.size(), false});
    }
    return meta;
}

void plan_import(PathManager& store, const ImportOptions& o, const std::string& entry, std::vector<PlannedWrite>& writes)
{
    const std::string root = store.first(kDraftRoots);
    std::vector<TreeEntry> draft, meta;
    std::string name;
    std::error_code ec;
    const bool zipped = has_zip_suffix(entry) && fs::is_regular_file(to_path(entry), ec);
    if (zipped) {
        name = zip_package_draft(entry);
        if (name.empty()) return;  // the run names it
        const std::vector<TreeEntry> all = zip_entries(entry);
        // The whole package is unpacked beside the media folder first.
        add_tree(writes, o.media_dir, join(o.media_dir, temp_name("unpack")), {}, all);
        for (const TreeEntry& e : all) {
            if (e.rel.rfind(name + "/", 0) == 0) draft.push_back({e.rel.substr(name.size() + 1), e.size, e.folder});
            else if (e.rel.rfind(std::string(kMetaName) + "/", 0) == 0)
                meta.push_back({e.rel.substr(std::string(kMetaName).size() + 1), e.size, e.folder});
        }
    } else {
        name = folder_name(entry);
        draft = tree_of(entry);
        if (!o.only_index) meta = joined_media(from_path(to_path(entry).parent_path()));
    }
    const std::string target = join(root, name);
    const std::string building = join(root, temp_name("draft"));
    writes.push_back({root, target, building, 0, true, false});
    add_tree(writes, root, target, building, draft);
    if (o.only_index || meta.empty()) return;
    const std::string media = join(o.media_dir, name);
    const std::string incoming = join(o.media_dir, temp_name("meta"));
    writes.push_back({o.media_dir, media, incoming, 0, true, zipped});
    add_tree(writes, o.media_dir, media, incoming, meta, zipped);
}

// Counted in drafts, each named by its name (the check copies nothing).
void report(Reporter& reporter, const std::string& draft, std::size_t done, std::size_t total)
{
    CopyProgress p;
    p.current = folder_name(draft);
    p.bytes_done = done;
    p.bytes_total = total;
    p.step = ProgressStep::Check;
    reporter.progress(p);
}

std::atomic<bool> g_used{true};

}  // namespace

void set_preflight_used(bool used) { g_used = used; }

Preflight preflight_pack(PathManager& store, const PackOptions& options, Reporter& reporter)
{
    if (!g_used) return {};
    std::vector<PlannedWrite> writes;
    for (std::size_t i = 0; i < options.group.size(); ++i) {
        report(reporter, options.group[i], i, options.group.size());
        plan_pack(store, options, options.group[i], writes);
    }
    report(reporter, options.export_dir, options.group.size(), options.group.size());
    return check_writes(std::move(writes));
}

Preflight preflight_import(PathManager& store, const ImportOptions& options, Reporter& reporter)
{
    if (!g_used) return {};
    std::vector<PlannedWrite> writes;
    for (std::size_t i = 0; i < options.group.size(); ++i) {
        report(reporter, options.group[i], i, options.group.size());
        plan_import(store, options, options.group[i], writes);
    }
    report(reporter, options.media_dir, options.group.size(), options.group.size());
    return check_writes(std::move(writes));
}

}  // namespace clip::transfer
