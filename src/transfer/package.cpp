#include "transfer/package.h"

#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/jsonerror.h"
#include "core/leftout.h"
#include "core/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/shellcopy.h"
#include "core/timestamp.h"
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
    return export_dir + "/" + draft_name + "-收集的草稿-" + stamp;
}

std::string media_folder_of(const std::string& file)
{
    auto sep = file.find_last_of("/\\");
    if (sep == std::string::npos) return {};
    std::string head = file.substr(0, sep);
    // A root keeps its separator: "/" for "/a.mp4", "D:/" for "D:/a.mp4".
    bool only_separators = head.find_first_not_of("/\\") == std::string::npos;
    bool drive = head.size() == 2 && head[1] == ':' &&
                 ((head[0] >= 'A' && head[0] <= 'Z') || (head[0] >= 'a' && head[0] <= 'z'));
    if (only_separators || drive) return file.substr(0, sep + 1);
    return head;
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

struct MediaLists {
    std::vector<std::string> files, folders;
    std::vector<std::pair<FileEntry, std::string>> left_out;  // entries that are no file to copy
};

MediaLists scan_media(const std::string& meta_file)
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

    MediaLists lists;
    std::size_t index = 0;
    for (simdjson::dom::element item : value) {
        std::string_view path;
        if (item["file_Path"].get_string().get(path))
            throw FileError(meta_file, "value 的第 " + std::to_string(index + 1) + " 个元素缺少 file_Path");
        ++index;
        if (path.empty()) continue;
        std::string p(path);
        // A folder, a link, or a name that leads nowhere ("x/..", "x/") is no
        // media file: skipped and named, never copied.
        const FileEntry check = check_file_entry(p);
        if (check == FileEntry::Missing) continue;
        if (check != FileEntry::File) {
            lists.left_out.emplace_back(check, std::move(p));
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
Scanned analyse(PathManager& store, const std::string& draft_folder)
{
    platform::FileLock runs((store.workdir() / ".config.ini.lock").string());
    std::lock_guard lock(store.mutex());
    store.set_list(kMediaFiles, {});
    store.set_list(kMediaFolders, {});
    MediaLists lists = scan_media(draft_folder + "/draft_meta_info.json");
    store.set_list(kMediaFiles, lists.files);
    store.set_list(kMediaFolders, lists.folders);
    store.write_path();
    return {std::move(lists), store.document()};
}

std::string fold_case(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The snapshot plus, when some file does not sit at "meta/<name>", the section
// that says where it went.
std::string package_config_text(Settings doc, const std::vector<MetaPlace>& places)
{
    doc.remove_section(kMetaFilesSection);
    int i = 0;
    for (const auto& place : places) {
        if (place.relative == last_component(place.source)) continue;
        ++i;
        doc.set(kMetaFilesSection, "path_" + std::to_string(i), place.source);
        doc.set(kMetaFilesSection, "place_" + std::to_string(i), place.relative);
    }
    return doc.to_text();
}

// Writes the package's config.ini. A file already there (a second pack of the
// same draft in the same second) is replaced only after asking, as a copy would.
// False when the user cancelled.
bool write_package_config(const std::string& draft, const std::string& shown_source, const std::string& pkg,
                          const std::string& text, Reporter& reporter)
{
    const std::string target = pkg + "/config.ini";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        const ConflictReply reply = reporter.ask_conflict(ConflictKind::ReplaceFile, shown_source, target);
        if (reply.answer == ConflictAnswer::Skip) return true;
        if (reply.answer == ConflictAnswer::Cancel) return false;
    }
    try {
        fs::create_directories(pkg);
        platform::write_file_atomic(target, text);
    } catch (const std::exception& e) {
        throw OperationError(draft, target, cause_text(e));
    }
    return true;
}

void copy_step(const std::string& draft, const std::string& source, const std::string& destination,
               Reporter& reporter, LeftOut* left_out = nullptr)
{
    try {
        win32_shell_copy(source, destination, reporter, left_out);  // a user abort goes on with the next step
    } catch (const ShellCopyError& e) {
        throw copy_failure(draft, source, e);
    }
}

}  // namespace

void analyse_meta(PathManager& store, const std::string& draft_folder)
{
    analyse(store, draft_folder);
}

std::vector<MetaPlace> plan_meta(const std::vector<std::string>& files)
{
    std::vector<MetaPlace> places;
    std::unordered_set<std::string> seen, top;
    for (const auto& f : files)
        if (seen.insert(f).second) places.push_back({f, last_component(f)});
    for (const auto& p : places) top.insert(fold_case(p.relative));

    // Extra folders are shared by all names: the second C0001.MP4 and the second
    // C0002.MP4 both go to the first of them.
    std::vector<std::string> extra;
    int next = 2;
    std::unordered_map<std::string, std::size_t> count;
    for (auto& p : places) {
        const std::size_t n = count[fold_case(p.relative)]++;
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
    const std::string n = fold_case(draft_name);
    return n == "meta" || n == "config.ini";
}

std::vector<std::string> pack_drafts(PathManager& store, const PackOptions& options, Reporter& reporter)
{
    // Refused before anything is written: such a draft and the package's own
    // entries would overwrite each other.
    for (const std::string& draft : options.group) {
        const std::string name = folder_name(draft);
        if (collides_with_package_layout(name))
            throw OperationError(name, draft,
                                 "草稿名“" + name + "”与包内的 meta 文件夹或 config.ini 文件重名，无法打包。"
                                 "请先在剪辑软件中为草稿改名。");
    }

    reporter.status("正在打包...");
    save_settings_or_fail(options.save_settings, {}, store.config_path().string());

    std::vector<std::string> made;
    LeftOut left_out;
    for (const std::string& draft : options.group) {
        const std::string name = folder_name(draft);
        reporter.set_draft(name);
        const std::string pkg = package_folder_path(options.export_dir, name, time_stamp());

        Scanned scanned;
        try {
            scanned = analyse(store, draft);
        } catch (const FileError& e) {
            throw OperationError(name, e);
        } catch (const std::exception& e) {
            throw OperationError(name, store.config_path().string(), cause_text(e));
        }
        const std::vector<MetaPlace> places = plan_meta(scanned.lists.files);
        std::string config_text;
        try {
            config_text = package_config_text(std::move(scanned.snapshot), places);
        } catch (const std::exception& e) {
            throw OperationError(name, store.config_path().string(), cause_text(e));
        }

        // A package folder of the same second already holding this draft: copying
        // onto "{pkg}/{name}" would nest the draft one level down, so copy into the
        // package folder and let the engine ask before merging.
        std::error_code ec;
        const bool again = fs::is_directory(pkg + "/" + name, ec);
        for (const auto& [check, path] : scanned.lists.left_out) leave_out(left_out, check, path);
        copy_step(name, draft, again ? pkg : pkg + "/" + name, reporter, &left_out);
        write_package_config(name, store.config_path().string(), pkg, config_text, reporter);
        if (!options.only_index)
            for (const auto& place : places) copy_step(name, place.source, pkg + "/meta/" + place.relative, reporter);

        std::string result = pkg;
        if (options.zip) {
            reporter.status("正在压缩单文件...");
            const std::string archive = pkg + ".zip";
            // Every copy of this draft aborted by the user: there is nothing to archive.
            std::error_code missing;
            bool written = false;
            try {
                if (fs::exists(pkg, missing)) written = write_zip(pkg, archive, reporter, &left_out);
            } catch (const FileError& e) {
                throw OperationError(name, e);
            } catch (const std::exception& e) {
                throw OperationError(name, archive, cause_text(e));
            }
            // A cancelled archive leaves the package folder as it is.
            if (written) {
                std::error_code ec;
                fs::remove_all(pkg, ec);
                if (ec) throw OperationError(name, pkg, "无法删除打包文件夹：" + system_error_text(ec));
                reporter.status("草稿文件创建成功！");
                result = archive;
            }
        }
        made.push_back(result);
        reporter.created(result);
        if (options.open_after) reporter.open_folder(options.export_dir);
    }
    left_out.report(reporter);
    reporter.set_draft({});
    reporter.status("草稿打包完毕！");
    return made;
}

}  // namespace clip::transfer
