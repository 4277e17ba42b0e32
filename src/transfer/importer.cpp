#include "transfer/importer.h"

#include "core/errortext.h"
#include "core/leftout.h"
#include "core/pathmanager.h"
#include "core/paths.h"
#include "core/shellcopy.h"
#include "transfer/rewrite.h"

#include <algorithm>
#include <filesystem>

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
void list_folder(const std::string& folder, std::vector<std::string>& subfolders, bool& has_draft)
{
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code e2;
        const bool dir = entry.is_directory(e2);
        if (name == "draft_content.json") {
            if (!dir) has_draft = true;
            continue;
        }
        // A link to a folder is listed but never entered.
        if (dir && !entry.is_symlink(e2)) subfolders.push_back(join(folder, name));
    }
}

// The path with links and "." / ".." resolved as far as it exists, for telling
// whether one folder lies in another.
fs::path real_folder(const std::string& folder)
{
    const fs::path abs = fs::path(make_absolute(folder));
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

// The import removes "{media}/{name}" and moves media into the media folder, so
// a media folder that is, holds or lies in a Draft root, or lies in the package
// being imported, could destroy a draft. Refused before anything changes.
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
    for (const auto& draft : group) {
        const fs::path package = real_folder(draft).parent_path();
        if (within(media, package))
            throw OperationError(folder_name(draft), media_dir,
                                 "素材路径位于要导入的包 " + package.string() + " 之内，" + advice);
    }
}

// The files the rewrite reads and writes in place: read through a link, they
// would carry whatever the link names into the draft.
void refuse_linked_package_files(const std::string& name, const fs::path& draft)
{
    for (const fs::path& f : {draft.parent_path() / "config.ini", draft / "draft_agency_config.json",
                              draft / "draft_content.json", draft / "draft_meta_info.json"}) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(f, ec)))
            throw OperationError(name, f.string(), "这是一个链接，不会读取它指向的内容");
    }
}

}  // namespace

DraftGroup scan_for_drafts(const std::string& folder, const std::vector<std::string>& draft_roots)
{
    DraftGroup group;
    if (folder.empty()) return group;
    // Top-down, depth first: a folder, then each sub-folder's whole tree in listing order.
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        std::vector<std::string> subs;
        bool has_draft = false;
        list_folder(current, subs, has_draft);
        if (has_draft && std::find(draft_roots.begin(), draft_roots.end(), current) == draft_roots.end())
            group.insert(group.begin(), current);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
    }
    return group;
}

std::vector<std::string> import_drafts(PathManager& store, const ImportOptions& options, Reporter& reporter)
{
    refuse_unsafe_media_folder(options.media_dir, store.list(kDraftRoots), options.group);
    save_settings_or_fail(options.save_settings, {}, store.config_path().string());
    reporter.status("正在导入...");

    std::vector<std::string> imported;
    LeftOut left_out;
    const std::string& media_dir = options.media_dir;
    for (const std::string& draft : options.group) {
        const std::string name = folder_name(draft);
        reporter.set_draft(name);
        const fs::path draft_abs = make_absolute(draft);
        // "{media}/{name}" is removed below: it must be a folder of its own.
        if (name.empty() || name == "." || name == "..")
            throw OperationError(name, draft, "草稿文件夹没有名称");
        const fs::path package_meta = draft_abs.parent_path() / "meta";

        try {
            store.write_path();
        } catch (const std::exception& e) {
            throw OperationError(name, store.config_path().string(), cause_text(e));
        }

        refuse_linked_package_files(name, draft_abs);
        try {
            rewrite_json(store, draft, media_dir);
        } catch (const FileError& e) {
            throw OperationError(name, e);
        } catch (const ConfigError& e) {
            throw OperationError(name, store.config_path().string(), e.what());
        } catch (const std::exception& e) {
            throw OperationError(name, draft_abs.string(), cause_text(e));
        }

        // Copied into the root itself, so it arrives as "{root}/{name}" and an
        // existing draft of that name is merged after asking, never nested.
        const std::string root = store.first(kDraftRoots);
        const std::string target = join(root, name);
        bool copied = false;
        try {
            std::error_code ec;
            fs::create_directories(root, ec);
            if (!fs::is_directory(root)) throw OperationError(name, root, "本机的 Draft 文件夹不可用");
            copied = win32_shell_copy(draft_abs.string(), root, reporter, &left_out);
        } catch (const ShellCopyError& e) {
            throw copy_failure(name, draft_abs.string(), e);
        } catch (const OperationError&) {
            throw;
        } catch (const std::exception& e) {
            throw OperationError(name, root, cause_text(e));
        }
        if (copied) {
            imported.push_back(target);
            reporter.created(target);
        }

        // The media of a draft whose copy the user cancelled stay as they were.
        if (options.only_index || !copied) continue;

        std::error_code ec;
        // A "meta" that is a link (it could name the home folder) or no folder
        // holds no media of this package: left out and named.
        const fs::file_status meta_status = fs::symlink_status(package_meta, ec);
        if (fs::is_symlink(meta_status)) left_out.add(LeftOutKind::Link, package_meta.string());
        else if (fs::exists(meta_status) && !fs::is_directory(meta_status))
            left_out.add(LeftOutKind::NotAFile, package_meta.string());
        if (!fs::is_directory(meta_status)) {
            reporter.status("注意，该草稿没有媒体文件！");
            reporter.information("可能遇到了异常", "该工程没有媒体文件\n请在后续步骤中链接素材！");
            continue;
        }

        const fs::path media(media_dir);
        const fs::path arrived = media / "meta";
        const fs::path final_dir = media / name;
        try {
            fs::create_directories(media);
        } catch (const fs::filesystem_error& e) {
            throw OperationError(name, media.string(), system_error_text(e.code()));
        }
        const bool arrived_before = fs::exists(arrived, ec);
        bool meta_copied = false;
        try {
            meta_copied = win32_shell_copy(package_meta.string(), media_dir, reporter, &left_out);
        } catch (const ShellCopyError& e) {
            throw copy_failure(name, package_meta.string(), e);
        }
        if (!meta_copied) {
            // Cancelled: the old media folder stays; a partial "meta" that this
            // copy began is removed so that no later import carries it along.
            if (!arrived_before) fs::remove_all(arrived, ec);
            continue;
        }
        try {
            if (fs::exists(final_dir)) fs::remove_all(final_dir);
        } catch (const fs::filesystem_error& e) {
            throw OperationError(name, final_dir.string(), system_error_text(e.code()));
        }
        try {
            fs::rename(arrived, final_dir);
        } catch (const fs::filesystem_error& e) {
            throw OperationError(name, arrived.string(), system_error_text(e.code()));
        }
    }
    left_out.report(reporter);
    reporter.set_draft({});
    reporter.status("导入完成！");
    return imported;
}

}  // namespace clip::transfer
