#include "transfer/importer.h"

#include "core/draftloop.h"
#include "core/durable.h"
#include "core/errortext.h"
#include "core/leftout.h"
#include "core/movemerge.h"
#include "host/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/shellcopy.h"
#include "core/tempname.h"
#include "transfer/draftimport.h"
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "transfer/preflight.h"
#include "core/u8path.h"
#include "transfer/rewrite.h"
#include "transfer/zipunpack.h"
#include "transfer/zipvolumes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>


namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

std::string join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + "/" + name;
}

// The folder's entries in the order the file system lists them; an unreadable
// folder gives nothing.
void list_folder(const std::string& folder, std::vector<std::string>& subfolders, bool& has_draft,
                 std::vector<std::string>& zips)
{
    std::error_code ec;
    fs::directory_iterator it(to_path(folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        const std::string name = from_path(entry.path().filename());
        std::error_code e2;
        const bool dir = entry.is_directory(e2);
        if (name == "draft_content.json") {
            if (!dir) has_draft = true;
            continue;
        }
        if (is_temp_name(name)) continue;  // some run's work in progress
        if (!dir && has_zip_suffix(name) && entry.is_regular_file(e2)) {
            zips.push_back(join(folder, name));
            continue;
        }
        // A link to a folder is listed but never entered.
        if (dir && !platform::is_link(join(folder, name))) subfolders.push_back(join(folder, name));
    }
}

// The zip's file name without its ".zip" (and a first volume's ".001").
std::string zip_stem(const std::string& zip)
{
    const std::string name = last_component(zip);
    return name.substr(0, name.size() - (is_first_volume(zip) ? 8 : 4));
}

// The path with links and "." / ".." resolved as far as it exists, for telling
// whether one folder lies in another.
fs::path real_folder(const std::string& folder)
{
    const fs::path abs = to_path(make_absolute(folder));
    std::error_code ec;
    fs::path real = fs::weakly_canonical(abs, ec);
    if (ec) return abs;
    if (!real.has_filename() && real.has_parent_path() && real != real.root_path()) real = real.parent_path();
    return real;
}

// `inner` is `outer` or lies inside it.
bool within(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The package a group entry stands for: a zipped package is the zip file
// itself, a folder package the folder that holds the draft.
fs::path package_of(const std::string& entry)
{
    std::error_code ec;
    if (has_zip_suffix(entry) && fs::is_regular_file(to_path(entry), ec)) {
        fs::path real = fs::weakly_canonical(to_path(make_absolute(entry)), ec);
        return ec ? to_path(make_absolute(entry)) : real;
    }
    return real_folder(entry).parent_path();
}

// The draft's name as it arrives in the Draft root and the media folder.
std::string imported_name(const std::string& entry)
{
    std::error_code ec;
    if (has_zip_suffix(entry) && fs::is_regular_file(to_path(entry), ec)) return zip_package_draft(entry);
    return folder_name(entry);
}

// The import moves media into the media folder and places them at
// "{media}/{name}", so a media folder that is, holds or lies in a Draft root,
// or lies in the package being imported, and a package that lies in the
// folder its media would take, could destroy a draft or the package itself.
// Refused before anything changes.
void refuse_unsafe_media_folder(const std::string& media_dir, const std::vector<std::string>& roots,
                                const DraftGroup& group)
{
    const fs::path media = real_folder(media_dir);
    const std::string advice = "导入会删除或改动那里的文件。请另选一个素材文件夹。";
    const std::string first = group.empty() ? std::string() : folder_name(group.front());
    for (const auto& root : roots) {
        if (root.empty()) continue;
        const fs::path r = real_folder(root);
        if (media == r)
            throw OperationError(first, media_dir, "素材路径就是草稿根目录 " + root + "，" + advice);
        if (within(media, r))
            throw OperationError(first, media_dir, "素材路径位于草稿根目录 " + root + " 之内，" + advice);
        if (within(r, media))
            throw OperationError(first, media_dir, "素材路径包含草稿根目录 " + root + "，" + advice);
    }
    for (const auto& entry : group) {
        const fs::path package = package_of(entry);
        if (within(media, package))
            throw OperationError(folder_name(entry), media_dir,
                                 "素材路径位于要导入的包 " + from_path(package) + " 之内，" + advice);
        const std::string name = imported_name(entry);
        if (name.empty()) continue;  // refused with its own message when its turn comes
        const fs::path own = real_folder(join(media_dir, name));
        if (within(package, own))
            throw OperationError(name, from_path(package),
                                 "要导入的包 " + from_path(package) + " 位于素材文件夹 " + join(media_dir, name) +
                                     " 之内，导入会把素材放到那里。请先把包移到别处，或另选一个素材文件夹。");
    }
}

}  // namespace

DraftGroup scan_for_drafts(const std::string& folder, const std::vector<std::string>& draft_roots)
{
    DraftGroup group;
    if (folder.empty()) return group;
    std::error_code ec;
    if (fs::is_regular_file(to_path(folder), ec)) {
        if (!zip_package_draft(folder).empty() || volume_set_broken(folder)) group.push_back(folder);
        return group;
    }
    // Top-down, depth first: a folder, then each sub-folder's whole tree in listing order.
    std::vector<std::string> stack{folder};
    std::set<std::string> unpacked_twins;
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        std::vector<std::string> subs, zips;
        bool has_draft = false;
        list_folder(current, subs, has_draft, zips);
        if (has_draft && std::find(draft_roots.begin(), draft_roots.end(), current) == draft_roots.end())
            group.insert(group.begin(), current);
        // A zip counts as visited right after the folder that holds it.
        for (const auto& z : zips) {
            const std::string inner = zip_package_draft(z);
            // A set of volumes that lost one is named when its turn comes.
            if (inner.empty() && !volume_set_broken(z)) continue;
            group.insert(group.begin(), z);
            if (!inner.empty()) unpacked_twins.insert(join(join(current, zip_stem(z)), inner));
        }
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
    }
    // A zip and the folder beside it that it was unpacked to ("P.zip", "P/")
    // are one package: the zip, as it was made, is the one imported.
    std::erase_if(group, [&](const std::string& d) { return unpacked_twins.count(d) != 0; });
    return group;
}

RunResult import_drafts(PathManager& store, const ImportOptions& options, Reporter& reporter)
{
    refuse_unsafe_media_folder(options.media_dir, store.list(kDraftRoots), options.group);
    if (auto cancelled = stop_after_preflight(preflight_import(store, options, reporter), options.media_dir, reporter))
        return *cancelled;
    save_settings_or_fail(options.save_settings, {}, from_path(store.config_path()));
    reporter.status("正在导入...");

    RunResult result;
    const SkippedOnFailure tell_skipped(reporter, result);
    remove_stale_temps(options.media_dir);
    ImportRun run{store, options, reporter, result, {ConflictKind::MergeFolder, {}}, {ConflictKind::MergeFolder, {}},
                  {ConflictKind::ReplaceFolder, {}}, {}};
    for_each_draft(options.group, result, reporter, "未导入", [&](DraftTurn& turn, const std::string& entry) {
        return import_draft(run, turn, entry);
    });
    reporter.status(final_status(result, "导入完成！", "导入未全部完成：", "导入已中断："));
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::transfer
