#include "transfer/package.h"

#include "core/draftloop.h"
#include "core/durable.h"
#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/jsonerror.h"
#include "core/leftout.h"
#include "core/movemerge.h"
#include "core/namefold.h"
#include "host/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/shellcopy.h"
#include "core/tempname.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "transfer/manifest.h"
#include "transfer/packagefile.h"
#include "transfer/preflight.h"
#include "transfer/readback.h"
#include "transfer/pieces.h"
#include "transfer/ziparchive.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace clip::transfer {

std::string package_folder_path(const std::string& export_dir, const std::string& draft_name,
                                const std::string& stamp)
{
    // Room for ".zip" too: the archive's name is the folder's and that.
    return export_dir + "/" + stamped_name(draft_name, "-收集的草稿-", stamp, 4);
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view separators_of(std::string_view file)
{
    const bool windows = platform::kSeparator == '\\' || (file.size() >= 2 && is_letter(file[0]) && file[1] == ':') ||
                         (!file.empty() && file[0] == '\\');
    return windows ? "/\\" : "/";
}

std::string fold_case(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool device_name(std::string_view name)
{
    const std::string stem = fold_case(std::string(name.substr(0, name.find('.'))));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

bool held_nowhere(unsigned char c) { return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c); }

}  // namespace

std::string media_folder_of(const std::string& file)
{
    auto sep = file.find_last_of(separators_of(file));
    if (sep == std::string::npos) return {};
    std::string head = file.substr(0, sep);
    // A root keeps its separator: "/" for "/a.mp4", "D:/" for "D:/a.mp4".
    bool only_separators = head.find_first_not_of(separators_of(file)) == std::string::npos;
    bool drive = head.size() == 2 && head[1] == ':' && is_letter(head[0]);
    if (only_separators || drive) return file.substr(0, sep + 1);
    return head;
}

std::string media_name_of(const std::string& file)
{
    const auto sep = file.find_last_of(separators_of(file));
    return sep == std::string::npos ? file : file.substr(sep + 1);
}

bool name_travels(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    // Bytes that are not UTF-8 reach a zip raw, and no import can read them back.
    if (valid_utf8(name, '_') != name) return false;
    for (const char c : name)
        if (held_nowhere(static_cast<unsigned char>(c))) return false;
    // Our own work in progress has this form, and every copy passes it over.
    if (is_temp_name(std::string(name))) return false;
    return name.front() != ' ' && name.back() != ' ' && name.back() != '.' && !device_name(name);
}

std::string travelling_name(std::string_view name)
{
    std::string out = valid_utf8(name, '_');
    for (char& c : out)
        if (held_nowhere(static_cast<unsigned char>(c))) c = '_';
    if (out.empty()) out = "_";
    if (out.front() == ' ') out.front() = '_';
    if (out.back() == ' ' || out.back() == '.') out.back() = '_';
    if (device_name(out) || is_temp_name(out)) out.insert(0, "_");
    return out;
}

namespace {

// The whole file in one buffer with the parser's padding, not filled before the read.
FileBuffer read_whole(const std::string& file)
{
    FileBuffer text;
    if (const std::error_code ec = text.read(file, simdjson::SIMDJSON_PADDING))
        throw FileError(file, "无法读取：" + system_error_text(ec));
    return text;
}

// Where the bytes of an entry that is a link come from: the file it leads to.
using LinkTargets = std::unordered_map<std::string, std::string>;

struct MediaLists {
    std::vector<std::string> files, folders;
    std::vector<std::pair<SkipKind, std::string>> left_out;  // entries that are no file to copy
    std::vector<std::string> missing;  // named by the draft, not on this machine; each once
    LinkTargets links;                 // the files that are links, and what they lead to
};

// Why a media or font entry is not packed: as for any entry a draft names,
// except that a path that is not absolute names no file (it is never looked
// up in the folder the program was started in), and that a link to a regular
// file is packed with that file's bytes, since those are what the draft shows.
// A link to a folder or to nothing stays a link. `links` learns the target.
std::optional<SkipKind> media_entry_skip(const std::string& path, LinkTargets& links)
{
    if (bad_entry_name(path) || path.find('\0') != std::string::npos) return SkipKind::BadName;
    if (!to_path(path).is_absolute()) return SkipKind::MissingMedia;
    const std::optional<SkipKind> skip = file_entry_skip(path);
    if (skip != SkipKind::Link) return skip;
    std::error_code ec;
    const fs::path target = fs::canonical(to_path(path), ec);
    if (ec) return SkipKind::Link;
    const std::string real = from_path(target);
    if (file_entry_skip(real)) return SkipKind::Link;
    links[path] = real;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> media_paths_of(const std::string& meta_file)
{
    const FileBuffer json = read_whole(meta_file);
    // A byte-order mark is not part of the JSON text.
    const std::size_t bom = json.view().substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto err = parser.parse(json.data() + bom, json.size() - bom, false).get(root)) throw FileError(meta_file, "不是有效的 JSON：" + json_error_text(err));

    simdjson::dom::array materials;
    if (root["draft_materials"].get_array().get(materials))
        throw FileError(meta_file, "缺少 draft_materials 数组");
    if (materials.size() == 0) throw FileError(meta_file, "draft_materials 为空");
    simdjson::dom::object first;
    if (materials.at(0).get_object().get(first))
        throw FileError(meta_file, "draft_materials 的第一个元素不是对象");
    simdjson::dom::array value;
    if (first["value"].get_array().get(value))
        throw FileError(meta_file, "draft_materials 的第一个元素缺少 value 数组");

    std::vector<std::string> paths;
    std::size_t index = 0;
    for (simdjson::dom::element item : value) {
        std::string_view path;
        if (item["file_Path"].get_string().get(path))
            throw FileError(meta_file, "value 的第 " + std::to_string(index + 1) + " 个元素缺少 file_Path");
        ++index;
        paths.emplace_back(path);
    }
    return paths;
}

std::vector<std::string> font_paths_of(const std::string& content_file)
{
    const FileBuffer json = read_whole(content_file);
    const std::size_t bom = json.view().substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto err = parser.parse(json.data() + bom, json.size() - bom, false).get(root))
        throw FileError(content_file, "不是有效的 JSON：" + json_error_text(err));
    std::vector<std::string> paths;
    simdjson::dom::array texts;
    if (root["materials"]["texts"].get_array().get(texts)) return paths;
    for (simdjson::dom::element text : texts) {
        std::string_view path;
        if (text["font_path"].get_string().get(path) || path.empty()) continue;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.emplace_back(path);
    }
    return paths;
}

namespace {

// A path under one of `folders`, compared as text with either separator.
bool under_any(std::string path, const std::vector<std::string>& folders)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    for (std::string f : folders) {
        std::replace(f.begin(), f.end(), '\\', '/');
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        if (f.empty()) continue;
        if (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && (path[f.size()] == '/' || f.back() == '/'))
            return true;
    }
    return false;
}

MediaLists scan_media(const std::string& meta_file)
{
    MediaLists lists;
    for (std::string& p : media_paths_of(meta_file)) {
        if (p.empty() || p.find('\0') != std::string::npos) continue;
        // A folder, a link that leads to no file, or a name that leads nowhere
        // ("x/..", "x/") is no media file: skipped and named, never copied.
        const std::optional<SkipKind> check = media_entry_skip(p, lists.links);
        if (check == SkipKind::MissingMedia) {
            if (std::find(lists.missing.begin(), lists.missing.end(), p) == lists.missing.end())
                lists.missing.push_back(std::move(p));
            continue;
        }
        if (check) {
            lists.left_out.emplace_back(*check, std::move(p));
            continue;
        }
        std::string folder = media_folder_of(p);
        if (std::find(lists.folders.begin(), lists.folders.end(), folder) == lists.folders.end())
            lists.folders.push_back(folder);
        lists.files.push_back(std::move(p));
    }
    return lists;
}

// What the scan of one draft gives the rest of its pack: the lists it saved and
// the settings document as saved with them, from which the package's
// config.ini is written, so that no other run's save can slip in between.
struct Scanned {
    MediaLists lists;
    Settings snapshot;
};

// Scan, save and snapshot as one step. The lock file keeps pack runs of other
// processes on the same working folder (and of other threads) out of this step;
// the store lock keeps every other use of the store out. Nothing in it asks the user.
Scanned scan_and_save(PathManager& store, const std::string& draft_folder)
{
    platform::FileLock runs(from_path(store.workdir() / ".config.ini.lock"));
    std::lock_guard lock(store.mutex());
    store.set_list(kMediaFiles, {});
    store.set_list(kMediaFolders, {});
    MediaLists lists = scan_media(draft_folder + "/draft_meta_info.json");
    store.set_list(kMediaFiles, lists.files);
    store.set_list(kMediaFolders, lists.folders);
    store.write_path();
    return {std::move(lists), store.document()};
}

std::string file_names(const std::vector<std::string>& files)
{
    std::string text;
    for (std::size_t i = 0; i < files.size() && i < 3; ++i) text += (i ? "、" : "") + last_component(files[i]);
    if (files.size() > 3) text += " 等";
    return text;
}

// A run that failed while building a package: the folder stays as far as it
// was written, and the error says where.
OperationError with_kept_folder(const OperationError& e, const std::string& folder, Reporter& reporter)
{
    std::error_code ec;
    if (folder.empty() || !fs::exists(to_path(folder), ec)) return e;
    reporter.kept(folder);
    return OperationError(e.draft(), e.file(), e.cause() + "；未完成的包文件夹保留在 " + folder);
}

// One draft's pack: what the scan found and where it all goes.
struct DraftPack {
    std::string draft;  // its folder
    std::string pkg;    // the package's final path (".zip" added for the zip form)
    Scanned scanned;
    std::vector<std::string> fonts;      // fonts that travel like media
    std::vector<MetaPlace> places;       // the media and those fonts in "meta"
    std::vector<Skipped> skipped;        // what the pack leaves out, named in the package too
    LeftOut left_out;                    // filled by the scan, the copy and the archive
    std::vector<PiecePlan> pieces;       // the places that travel in pieces
    std::vector<Skipped> named_only;     // named in the run's warning, not recorded in the package

    // Where a packed entry's bytes are read: the file itself, or the file its link leads to.
    const std::string& read_from(const std::string& source) const
    {
        const auto it = scanned.lists.links.find(source);
        return it != scanned.lists.links.end() ? it->second : source;
    }
};

// The scan of one draft and the fonts it names, saved and planned.
void scan_draft(PathManager& store, DraftTurn& turn, DraftPack& p)
{
    const std::string& name = turn.name();
    p.scanned = turn.step(from_path(store.config_path()), [&] { return scan_and_save(store, p.draft); });
    // Fonts outside the host editor's own folders travel like media; those
    // inside them are found again through the folder rewrite.
    std::vector<std::string> missing_fonts;
    std::vector<std::pair<SkipKind, std::string>> odd_fonts;
    turn.step([&] {
        std::vector<std::string> editor = store.list(kDraftRoots);
        for (int l : {kCacheFolders, kResourceFolders})
            for (const auto& f : store.list(PathList(l))) editor.push_back(f);
        for (auto& f : font_paths_of(p.draft + "/draft_content.json")) {
            if (f.find('\0') != std::string::npos) continue;
            if (under_any(f, editor)) {
                // Not packed, and not recorded either: the other machine's
                // folder may hold it. Only named, as the pack names every gap.
                std::error_code ec;
                if (!fs::exists(fs::symlink_status(to_path(f), ec))) p.named_only.push_back({SkipKind::MissingMedia, name, f});
                continue;
            }
            const std::optional<SkipKind> check = media_entry_skip(f, p.scanned.lists.links);
            if (!check) p.fonts.push_back(std::move(f));
            else if (check == SkipKind::MissingMedia) missing_fonts.push_back(std::move(f));
            else odd_fonts.emplace_back(*check, std::move(f));
        }
    });
    std::vector<std::string> packed = p.scanned.lists.files;
    packed.insert(packed.end(), p.fonts.begin(), p.fonts.end());
    p.places = plan_meta(packed);
    for (const auto& m : p.scanned.lists.missing) p.skipped.push_back({SkipKind::MissingMedia, name, m});
    for (const auto& m : missing_fonts) p.skipped.push_back({SkipKind::MissingMedia, name, m});
    for (const auto& [check, path] : p.scanned.lists.left_out) leave_out(p.left_out, check, path);
    for (const auto& [check, path] : odd_fonts) leave_out(p.left_out, check, path);
}

// The archive read back from the disk; one that differs from what was
// written, or whose read-back was cancelled, is removed: nothing unchecked
// keeps the package's name.
bool read_back_archive(DraftTurn& turn, const std::string& archive, Reporter& reporter)
{
    bool whole = false;
    std::error_code ec;
    try {
        whole = turn.step(archive, [&] { return read_back_zip(archive, reporter); });
    } catch (const OperationError& e) {
        platform::remove_tree(archive, ec);
        throw OperationError(e.draft(), e.file(), e.cause() + "；写入的压缩包已删除");
    } catch (...) {
        platform::remove_tree(archive, ec);
        throw;
    }
    if (!whole) platform::remove_tree(archive, ec);
    return whole;
}

// The zip form, written straight from the draft folder, the media and the
// package's config.ini: the same entries as the folder form would hold, with
// no package folder made on the way; only the archive's temporary file
// exists while it is written.
Turn pack_zip(PathManager& store, const PackOptions& options, DraftTurn& turn, DraftPack& p, Reporter& reporter)
{
    const std::string& name = turn.name();
    const std::string archive = p.pkg + ".zip";
    reporter.status("正在压缩单文件...");
    ZipPlan plan;
    std::size_t config_at = 0;
    turn.step([&] {
        plan.add_tree(name, p.draft, &p.left_out);
        config_at = plan.size();
        if (!options.only_index)
            for (const auto& place : p.places) plan.add_file(std::string(kMetaName) + "/" + place.relative, p.read_from(place.source), &p.left_out);
    });
    // What the archive leaves out is in the package's record too.
    p.left_out.move_to(p.skipped, name);
    std::string config_text = turn.step(from_path(store.config_path()), [&] {
        return package_config_text(p.scanned.snapshot, p.places, p.skipped, p.fonts);
    });
    // The same manifest as the folder form's, hashed as the archive reads its entries.
    if (manifest_used()) plan.add_manifest();
    plan.add_text(kConfigName, std::move(config_text), config_at);
    // The export folder is made when missing, as the folder form makes it.
    turn.step(options.export_dir, [&] { fs::create_directories(to_path(options.export_dir)); });
    plan.set_volume_limit(options.split);
    const bool written = turn.step(archive, [&] { return plan.write(archive, p.draft, reporter); });
    if (!written) return turn.unfinished("压缩被中断，未生成包", "压缩已取消，未生成包");
    if (options.verify_written && !read_back_archive(turn, archive, reporter))
        return turn.unfinished("读回校验被中断，未生成包", "读回校验已取消，未生成包");
    reporter.status("草稿文件创建成功！");
    turn.made(plan.written());
    if (options.open_after) reporter.open_folder(options.export_dir);
    return Turn::Next;
}

// The size of each media file where its bytes are read; 0 for one that
// cannot be told (its copy names it).
std::vector<std::uint64_t> media_sizes(const DraftPack& p)
{
    std::vector<std::uint64_t> sizes;
    for (const auto& place : p.places) {
        std::error_code ec;
        const auto n = fs::file_size(to_path(p.read_from(place.source)), ec);
        sizes.push_back(ec ? 0 : n);
    }
    return sizes;
}

// A package folder being built under its hidden name.
struct FolderBuild {
    std::string work;
    CopiedFiles copied_files;
    CopiedFiles* hashes = nullptr;     // the manifest's sizes and hashes, taken as the copies read the data
    std::vector<ManifestEntry> known;  // what was hashed as it was written
    std::vector<std::string> cancelled_media;
    std::vector<MediaPieces> pieces;   // the files written in pieces
    bool stopped = false;
    bool verify_written = false;  // read back before it is published
    bool read_back_cancelled = false;

    void drop() const
    {
        std::error_code rm;
        platform::remove_tree(work, rm);
    }
};

// The media files too large for the target, each as its pieces; a cancel
// leaves that file out, as a cancelled copy does.
void write_media_in_pieces(DraftTurn& turn, const DraftPack& p, FolderBuild& b, Reporter& reporter)
{
    std::uint64_t total = 0;
    for (const auto& plan : p.pieces)
        for (const auto s : plan.sizes) total += s;
    PieceProgress progress(reporter, ProgressStep::Copy, total);
    for (const auto& plan : p.pieces) {
        const MetaPlace& place = p.places[plan.place];
        MediaPieces written;
        std::vector<ManifestEntry> listed;
        const bool done = turn.step(place.source, [&] {
            return write_pieces(p.read_from(place.source), b.work + "/" + kMetaName, place.relative, plan.sizes,
                                progress, written, listed);
        });
        if (!done) {
            if (reporter.stop_requested()) {
                b.stopped = true;
                return;
            }
            b.cancelled_media.push_back(place.source);
            continue;
        }
        b.pieces.push_back(std::move(written));
        for (auto& e : listed) b.known.push_back(std::move(e));
    }
}

// The media into meta, each read from where its bytes are; what was not
// copied is a cancel, or the run's stop.
void copy_media(DraftTurn& turn, const DraftPack& p, FolderBuild& b, Reporter& reporter)
{
    std::vector<bool> in_pieces(p.places.size(), false);
    for (const auto& plan : p.pieces) in_pieces[plan.place] = true;
    std::vector<CopyJob> media;
    std::vector<std::size_t> whole;
    media.reserve(p.places.size());
    for (std::size_t i = 0; i < p.places.size(); ++i) {
        if (in_pieces[i]) continue;
        media.push_back({{p.read_from(p.places[i].source)}, b.work + "/" + kMetaName + "/" + p.places[i].relative});
        whole.push_back(i);
    }
    const std::vector<bool> copied =
        media.empty() ? std::vector<bool>()
                      : turn.copy(p.places.front().source, [&] { return shell_copy_batch(media, reporter, nullptr, b.hashes); });
    for (std::size_t k = 0; k < whole.size(); ++k) {
        if (copied[k]) continue;
        if (reporter.stop_requested()) b.stopped = true;
        else b.cancelled_media.push_back(p.places[whole[k]].source);
    }
    if (!p.pieces.empty() && !b.stopped) write_media_in_pieces(turn, p, b, reporter);
}

// The draft, the package's config.ini and the media into the work folder.
// False when the draft's copy did not finish: nothing of it is kept then.
bool fill_package(PathManager& store, const PackOptions& options, DraftTurn& turn, DraftPack& p, FolderBuild& b,
                  Reporter& reporter)
{
    const std::string& name = turn.name();
    try {
        const bool copied = turn.copy(p.draft, [&] {
            return win32_shell_copy(p.draft, b.work + "/" + name, reporter, &p.left_out, b.hashes);
        });
        if (!copied) {
            b.drop();
            return false;
        }
        // The links the copy left out are in the package's record too.
        p.left_out.move_to(p.skipped, name);
        std::string config_text = turn.step(from_path(store.config_path()), [&] {
            return package_config_text(p.scanned.snapshot, p.places, p.skipped, p.fonts);
        });
        write_package_config(name, b.work, config_text);
        if (!options.only_index && !p.places.empty()) copy_media(turn, p, b, reporter);
        // The package says which media it lacks, so that no check calls it
        // whole, and which travel in pieces.
        if (!b.cancelled_media.empty() || !b.pieces.empty()) {
            config_text =
                package_config_text(p.scanned.snapshot, p.places, p.skipped, p.fonts, b.cancelled_media, b.pieces);
            write_package_config(name, b.work, config_text);
        }
        b.known.push_back({kConfigName, config_text.size(), hash_bytes(config_text.data(), config_text.size())});
    } catch (const OperationError& e) {
        throw with_kept_folder(e, b.work, reporter);
    } catch (const std::exception&) {
        // Stopped at a question (the command line's "abort"): nothing of it is kept.
        b.drop();
        throw;
    }
    return true;
}

// The manifest written and everything on the disk before the folder takes its
// final name: a power cut after the success text must not leave empty files
// in the package. False, with `ec`, when the name could not be taken.
bool seal_and_publish(DraftTurn& turn, const DraftPack& p, FolderBuild& b, Reporter& reporter, std::error_code& ec)
{
    try {
        try {
            if (b.hashes) {
                for (auto& e : copied_entries(b.copied_files.take(), b.work)) b.known.push_back(std::move(e));
                write_manifest(b.work, std::move(b.known));
            }
        } catch (const FileError& e) {
            // Named where the package goes, as the flush names it.
            const std::string file = e.file().rfind(b.work, 0) == 0 ? p.pkg + e.file().substr(b.work.size()) : e.file();
            throw FileError(file, e.cause());
        }
        flush_to_disk(b.work, reporter, p.pkg);
        // Read back from the disk before it is published: a stick that lies keeps no package.
        if (b.verify_written && !read_back_folder(b.work, p.pkg, reporter)) {
            b.read_back_cancelled = true;
            return false;
        }
        return publish(b.work, p.pkg, ec);
    } catch (const FileError& e) {
        throw with_kept_folder(OperationError(turn.name(), e), b.work, reporter);
    }
}

// A package folder of the same second already has the name: the finished
// entries move into it, after the questions a copy into it would ask. False
// when the user cancelled that.
bool merge_into_same_second(PathManager& store, DraftTurn& turn, const DraftPack& p, const FolderBuild& b,
                            Reporter& reporter)
{
    const std::string& name = turn.name();
    bool merged = false;
    try {
        // The questions name where each entry came from.
        std::unordered_map<std::string, std::string> origin{{kConfigName, from_path(store.config_path())}};
        for (const auto& place : p.places) origin[std::string(kMetaName) + "/" + place.relative] = place.source;
        merged = move_into(b.work, p.pkg, reporter, [&](const std::string& rel) {
            if (rel == name || rel.rfind(name + "/", 0) == 0) return p.draft + rel.substr(name.size());
            const auto it = origin.find(rel);
            return it != origin.end() ? it->second : b.work + "/" + rel;
        });
    } catch (const FileError& e) {
        throw with_kept_folder(OperationError(name, e), b.work, reporter);
    } catch (const std::exception& e) {
        // Stopped at a question: what was moved in stays, the rest goes.
        b.drop();
        reporter.kept(p.pkg);
        throw OperationError(name, p.pkg, cause_text(e) + "；已移入同名包文件夹 " + p.pkg + " 的文件保留在那里");
    }
    b.drop();
    // Not merged: the folder is another one's, perhaps now mixed.
    if (!merged) reporter.kept(p.pkg);
    return merged;
}

// The package folder, built under a hidden temporary name and renamed when
// complete, so that no half-written package ever carries the final name. A
// package folder of the same second that already exists receives the
// finished entries by renames, after the questions a copy into it would ask.
Turn pack_folder(PathManager& store, const PackOptions& options, DraftTurn& turn, DraftPack& p, Reporter& reporter)
{
    if (options.split && !options.only_index) p.pieces = plan_pieces(p.places, media_sizes(p), options.split);
    FolderBuild b;
    b.work = options.export_dir + "/" + temp_name("pack");
    if (manifest_used()) b.hashes = &b.copied_files;
    b.verify_written = options.verify_written;
    if (!fill_package(store, options, turn, p, b, reporter))
        return turn.unfinished("草稿复制被中断，未生成包", "草稿复制已取消，未生成包");
    // Also a stop the copy never saw: a system copy that reports no
    // progress (Wine's), or one asked for as the last file ended.
    if (b.stopped || reporter.stop_requested()) {
        b.drop();
        return turn.interrupted("复制被中断，未生成包");
    }
    if (!b.cancelled_media.empty())
        turn.cancelled("已取消 " + std::to_string(b.cancelled_media.size()) + " 个素材文件的复制（" +
                       file_names(b.cancelled_media) + "），包 " + p.pkg + " 不完整");
    std::error_code ec;
    if (!seal_and_publish(turn, p, b, reporter, ec)) {
        if (b.read_back_cancelled) {
            b.drop();
            return turn.unfinished("读回校验被中断，未生成包", "读回校验已取消，未生成包");
        }
        if (ec != std::errc::file_exists) {
            reporter.kept(b.work);
            throw OperationError(turn.name(), p.pkg, "无法把包文件夹改为最终名称：" + system_error_text(ec) +
                                                         "；包文件夹保留在 " + b.work);
        }
        if (!merge_into_same_second(store, turn, p, b, reporter))
            return turn.cancelled("与同名包文件夹 " + p.pkg + " 的合并已取消，其中可能只有部分文件是新的");
    }
    turn.made(p.pkg);
    if (options.open_after) reporter.open_folder(options.export_dir);
    return Turn::Next;
}

}  // namespace

void save_media_lists(PathManager& store, const std::string& draft_folder)
{
    scan_and_save(store, draft_folder);
}

std::vector<MetaPlace> plan_meta(const std::vector<std::string>& files)
{
    std::vector<MetaPlace> places;
    std::unordered_set<std::string> seen, top;
    for (const auto& f : files)
        if (seen.insert(f).second) places.push_back({f, travelling_name(media_name_of(f))});
    // Kept apart as NTFS and exFAT tell names apart, beyond ASCII too.
    for (const auto& p : places) top.insert(fold_name(p.relative));

    // Extra folders are shared by all names: the second C0001.MP4 and the second
    // C0002.MP4 both go to the first of them.
    std::vector<std::string> extra;
    int next = 2;
    std::unordered_map<std::string, std::size_t> count;
    for (auto& p : places) {
        const std::size_t n = count[fold_name(p.relative)]++;
        if (n == 0) continue;
        while (extra.size() < n) {
            std::string candidate = std::to_string(next++);
            if (!top.count(candidate)) extra.push_back(std::move(candidate));
        }
        p.relative = extra[n - 1] + "/" + p.relative;
    }
    return places;
}

bool collides_with_package_layout(const std::string& draft_name)
{
    const std::string n = fold_name(draft_name);
    return n == kMetaName || n == kConfigName || is_manifest_name(n);
}

namespace {

constexpr const char* kWhyNamesFail =
    "（含有 \\ / : * ? \" < > | 或控制字符，以空格开头，以空格或点结尾，或是 Windows 的设备名，如 aux、con、nul）";

// The names inside a draft folder that would not come back as the same file
// after an import on the other side, below the draft, in the walk's order.
// Links and what holds no file data are left out of a package anyway, and our
// own work in progress is no content: neither is looked at. A folder that
// cannot be read is the copy's to report.
std::vector<std::string> names_that_do_not_travel(const std::string& draft)
{
    std::vector<std::string> bad;
    const fs::path top = to_path(draft);
    std::error_code ec;
    fs::recursive_directory_iterator it(top, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = from_path(it->path().filename());
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        const bool folder = fs::is_directory(st);
        const bool content = folder ? !platform::is_link(from_path(it->path())) : fs::is_regular_file(st);
        if (!content || is_temp_name(name)) {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        if (!name_travels(name)) bad.push_back(from_path(it->path().lexically_relative(top)));
    }
    return bad;
}

// Refused before anything is written: a draft whose package would overwrite
// its own entries, or would not arrive as the same draft on the other side.
void refuse_drafts_that_cannot_travel(const DraftGroup& group)
{
    for (const std::string& draft : group) {
        const std::string name = folder_name(draft);
        if (collides_with_package_layout(name))
            throw OperationError(name, draft,
                                 "草稿名“" + name + "”与包内的 meta 文件夹、config.ini 文件或校验清单（" +
                                     kManifestName + "、" + kSizesName + "）重名，无法打包。"
                                 "请先在剪辑软件中为草稿改名。");
        // On the other side a backslash separates folders (Windows, the zip's
        // readers, the relinking of its media): the draft would arrive elsewhere.
        if (name.find('\\') != std::string::npos)
            throw OperationError(name, draft,
                                 "草稿名“" + name + "”含有反斜杠“\\”，在另一台电脑上无法还原，无法打包。"
                                 "请先在剪辑软件中为草稿改名。");
        if (!name_travels(name))
            throw OperationError(name, draft,
                                 "草稿名“" + name + "”在另一台电脑上无法还原" + kWhyNamesFail +
                                     "，无法打包。请先在剪辑软件中为草稿改名。");
        const std::vector<std::string> bad = names_that_do_not_travel(draft);
        if (bad.empty()) continue;
        std::string listed;
        for (std::size_t i = 0; i < bad.size() && i < 5; ++i) listed += (i ? "、“" : "“") + bad[i] + "”";
        if (bad.size() > 5) listed += " 等 " + std::to_string(bad.size()) + " 个名称";
        throw OperationError(name, draft + "/" + bad.front(),
                             "草稿中的名称在另一台电脑上无法还原" + std::string(kWhyNamesFail) + "：" + listed +
                                 "，无法打包。请先为它们改名。");
    }
}

}  // namespace

RunResult pack_drafts(PathManager& store, const PackOptions& given, Reporter& reporter)
{
    refuse_drafts_that_cannot_travel(given.group);
    // What the target cannot hold whole travels in pieces.
    PackOptions options = given;
    options.split = piece_limit(options.export_dir, options.split);

    if (auto cancelled = stop_after_preflight(preflight_pack(store, options, reporter), options.export_dir, reporter))
        return *cancelled;
    reporter.status("正在打包...");
    save_settings_or_fail(options.save_settings, {}, from_path(store.config_path()));
    remove_stale_temps(options.export_dir);

    RunResult result;
    const SkippedOnFailure tell_skipped(reporter, result);
    for_each_draft(options.group, result, reporter, "未打包", [&](DraftTurn& turn, const std::string& draft) {
        DraftPack p;
        p.draft = draft;
        p.pkg = package_folder_path(options.export_dir, turn.name(), time_stamp());
        // Everything this draft's pack leaves out, named once at the end of the
        // run whichever way the draft ends.
        struct NamedAtEnd {
            DraftPack& p;
            RunResult& result;
            const std::string& name;
            ~NamedAtEnd()
            {
                p.left_out.move_to(p.skipped, name);
                result.skipped.insert(result.skipped.end(), p.skipped.begin(), p.skipped.end());
                result.skipped.insert(result.skipped.end(), p.named_only.begin(), p.named_only.end());
            }
        } named{p, result, turn.name()};
        scan_draft(store, turn, p);
        return options.zip ? pack_zip(store, options, turn, p, reporter) : pack_folder(store, options, turn, p, reporter);
    });
    reporter.status(final_status(result, "草稿打包完毕！", "草稿打包未全部完成：", "打包已中断："));
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::transfer
