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
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "core/u8path.h"
#include "transfer/rewrite.h"
#include "transfer/zipunpack.h"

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

// The files the rewrite reads and writes in place: read through a link, they
// would carry whatever the link names into the draft.
void refuse_linked_package_files(const std::string& name, const fs::path& draft)
{
    for (const fs::path& f : {draft.parent_path() / kConfigName, draft / "draft_agency_config.json",
                              draft / "draft_content.json", draft / "draft_meta_info.json"}) {
        if (platform::is_link(from_path(f)))
            throw OperationError(name, from_path(f), "这是一个链接，不会读取它指向的内容");
    }
}

// A damaged package ends its draft's import before anything of it is written.
PackageCheck verify_before_import(const std::string& name, const std::string& package_root, RunResult& result)
{
    PackageCheck check;
    try {
        check = check_package(package_root, {name, kMetaName, kConfigName});
    } catch (const FileError& e) {
        throw OperationError(name, e);
    }
    if (!check.has_manifest) {
        result.skipped.push_back({SkipKind::NoManifest, name, package_root});
        return check;
    }
    if (check.problems.empty()) return check;
    std::string cause = "草稿包已损坏，未导入：";
    for (const auto& line : check.problems) cause += "\n" + line;
    throw OperationError(name, package_root, cause);
}

// The import's own copy of a checked package, against the manifest: what the
// copy read and wrote (hashed on the way) must be what the package listed, or
// the copy is not published. `what` says what is then not done.
void check_own_copy(const std::string& name, const PackageCheck& check, const std::string& package_root,
                    CopiedFiles& copied, const std::string& folder, const std::string& prefix, const std::string& what)
{
    const auto problems = check_copies(check, package_root, copied_entries(copied.take(), folder, prefix));
    if (problems.empty()) return;
    std::string cause = "复制所得的文件与校验清单不符（复制期间包被改动，或读取出错），" + what + "：";
    for (const auto& line : problems) cause += "\n" + line;
    throw OperationError(name, package_root, cause);
}

}  // namespace

DraftGroup scan_for_drafts(const std::string& folder, const std::vector<std::string>& draft_roots)
{
    DraftGroup group;
    if (folder.empty()) return group;
    std::error_code ec;
    if (fs::is_regular_file(to_path(folder), ec)) {
        if (!zip_package_draft(folder).empty()) group.push_back(folder);
        return group;
    }
    // Top-down, depth first: a folder, then each sub-folder's whole tree in listing order.
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        std::vector<std::string> subs, zips;
        bool has_draft = false;
        list_folder(current, subs, has_draft, zips);
        if (has_draft && std::find(draft_roots.begin(), draft_roots.end(), current) == draft_roots.end())
            group.insert(group.begin(), current);
        // A zip counts as visited right after the folder that holds it.
        for (const auto& z : zips)
            if (!zip_package_draft(z).empty()) group.insert(group.begin(), z);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
    }
    return group;
}

namespace {

// The media paths of an imported draft that point to nothing; none when the
// file cannot be read (the host editor's own problem then).
std::vector<std::string> dangling_media(const std::string& draft_folder)
{
    std::vector<std::string> out;
    try {
        std::vector<std::string> named = media_paths_of(draft_folder + "/draft_meta_info.json");
        for (auto& f : font_paths_of(draft_folder + "/draft_content.json")) named.push_back(std::move(f));
        for (auto& p : named) {
            std::error_code ec;
            if (p.empty() || fs::exists(to_path(p), ec)) continue;
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
        }
    } catch (const std::exception&) {
    }
    return out;
}

// A folder of ours removed when the scope ends, unless kept.
struct TempFolder {
    std::string path;
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty()) platform::remove_tree(path, ec);
    }
};

// A question the run asks itself, once per draft: an answer given for all
// holds for the rest of the run.
struct RunQuestion {
    ConflictKind kind;
    std::optional<ConflictAnswer> for_all;

    ConflictAnswer ask(Reporter& reporter, const std::string& source, const std::string& target)
    {
        if (for_all) return *for_all;
        const ConflictReply reply = reporter.ask_conflict(kind, source, target);
        if (reply.apply_to_all) for_all = reply.answer;
        return reply.answer;
    }
};

// Puts the finished media folder `ready` at `final_dir`, which exists: the old
// folder is set aside, the new one takes its name, and only then is the old
// one removed, so that a failure leaves one of them under the name.
void replace_folder(const std::string& name, const fs::path& ready, const fs::path& final_dir, Reporter& reporter)
{
    // The old folder leaves its name only once the new one is on the disk.
    flush_to_disk(from_path(ready), reporter, from_path(final_dir));
    std::error_code ec;
    const fs::path aside = final_dir.parent_path() / to_path(temp_name("old"));
    fs::rename(final_dir, aside, ec);
    if (ec) throw OperationError(name, from_path(final_dir), "无法替换原有的素材文件夹：" + system_error_text(ec));
    fs::rename(ready, final_dir, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, final_dir, back);
        throw OperationError(name, from_path(ready), "无法把素材放到最终位置：" + system_error_text(ec));
    }
    platform::flush_folder(from_path(final_dir.parent_path()));
    // A leftover that cannot be removed now carries our temporary name: a later run removes it.
    platform::remove_tree(from_path(aside), ec);
}

}  // namespace

RunResult import_drafts(PathManager& store, const ImportOptions& options, Reporter& reporter)
{
    refuse_unsafe_media_folder(options.media_dir, store.list(kDraftRoots), options.group);
    save_settings_or_fail(options.save_settings, {}, from_path(store.config_path()));
    reporter.status("正在导入...");

    RunResult result;
    const SkippedOnFailure tell_skipped(reporter, result);
    const std::string& media_dir = options.media_dir;
    remove_stale_temps(media_dir);
    std::set<std::string> swept_roots;
    RunQuestion draft_question{ConflictKind::MergeFolder, {}};
    RunQuestion meta_question{ConflictKind::MergeFolder, {}};
    RunQuestion media_question{ConflictKind::ReplaceFolder, {}};
    for_each_draft(options.group, result, reporter, "未导入", [&](DraftTurn& turn, const std::string& entry) {
        std::string draft = entry;
        LeftOut left_out;
        const LeftOutScope named{left_out, result.skipped, turn.name()};

        // A zipped package is unpacked beside the media folder and imported as
        // a folder; the zip itself is never changed.
        TempFolder unpacked;
        std::error_code zec;
        if (has_zip_suffix(entry) && fs::is_regular_file(to_path(entry), zec)) {
            const std::string inner = zip_package_draft(entry);
            if (inner.empty())
                throw OperationError(turn.name(), entry, "不是草稿包：根目录应有 config.ini 和一个草稿文件夹");
            reporter.status("正在解压 " + turn.name() + "...");
            unpacked.path = turn.step([&] { return unpack_package(entry, media_dir, reporter); });
            if (unpacked.path.empty()) return turn.unfinished("解压被中断，未导入", "解压已取消，未导入");
            draft = unpacked.path + "/" + inner;
            turn.rename(inner);
            reporter.status("正在导入...");
        }
        reporter.set_draft(turn.name());
        const std::string& name = turn.name();

        const fs::path draft_abs = to_path(make_absolute(draft));
        // "{media}/{name}" must be a folder of its own.
        if (name.empty() || name == "." || name == "..")
            throw OperationError(name, draft, "草稿文件夹没有名称");
        const fs::path package_meta = draft_abs.parent_path() / kMetaName;

        turn.step(from_path(store.config_path()), [&] { store.write_path(); });

        // The package is only read: the rewrite is prepared from it and checked
        // against its files here, and applied to the import's own copy below.
        refuse_linked_package_files(name, draft_abs);
        const std::string package_root = from_path(draft_abs.parent_path());
        PackageCheck check;
        if (manifest_used()) check = verify_before_import(name, package_root, result);
        // A checked package's copies are hashed as they are made, and checked too.
        CopiedFiles copied_files;
        CopiedFiles* hashes = check.has_manifest ? &copied_files : nullptr;
        std::optional<PackageFile> package;
        std::optional<DraftRewrite> rewrite;
        try {
            package.emplace(PackageFile::read(package_root));
            rewrite.emplace(store, *package, draft, media_dir);
            rewrite->check(draft);
        } catch (const FileError& e) {
            throw OperationError(name, e);
        } catch (const ConfigError& e) {
            throw OperationError(name, from_path(store.config_path()), cause_text(e));
        } catch (const std::exception& e) {
            throw OperationError(name, from_path(draft_abs), cause_text(e));
        }

        const std::string root = store.first(kDraftRoots);
        const std::string target = join(root, name);
        const std::string source = from_path(draft_abs);
        std::error_code ec;
        fs::create_directories(to_path(root), ec);
        if (!fs::is_directory(to_path(root))) throw OperationError(name, root, "本机的 Draft 文件夹不可用");
        if (swept_roots.insert(root).second) remove_stale_temps(root);

        // Every question about this draft comes before anything of it is
        // written, so that a cancel leaves everything as it was.
        const fs::file_status existing = fs::symlink_status(to_path(target), ec);
        if (fs::exists(existing) && !fs::is_directory(existing))
            throw OperationError(name, target, "草稿根目录中已有同名的文件或链接，无法放入草稿");
        const bool merge_draft = fs::is_directory(existing);
        if (merge_draft) {
            const ConflictAnswer a = draft_question.ask(reporter, source, target);
            if (a == ConflictAnswer::Skip) return turn.skipped("已跳过，" + target + " 保持原样，素材未放置");
            if (a == ConflictAnswer::Cancel) return turn.cancelled("草稿合并已取消，" + target + " 保持原样，素材未放置");
        }

        // A "meta" that is a link (it could name the home folder) or no folder
        // holds no media of this package: left out and named.
        const bool meta_link = platform::is_link(from_path(package_meta));
        const fs::file_status meta_status = fs::symlink_status(package_meta, ec);
        const bool has_media = !meta_link && fs::is_directory(meta_status);
        const fs::path media = to_path(media_dir);
        const fs::path arrived = media / "meta";
        const fs::path final_dir = media / to_path(name);
        const std::string shown_meta = from_path(package_meta);
        // A "meta" already in the media folder receives the media and then
        // takes the draft's name together with them; an existing
        // "{media}/{name}" is replaced or merged into only when the user says so.
        ConflictAnswer into_arrived = ConflictAnswer::Replace, into_final = ConflictAnswer::Replace;
        bool arrived_exists = false, final_exists = false;
        if (has_media && !options.only_index) {
            const fs::file_status arrived_status = fs::symlink_status(arrived, ec);
            if (fs::exists(arrived_status) && !fs::is_directory(arrived_status))
                throw OperationError(name, from_path(arrived), "素材文件夹中已有名为 meta 的文件或链接，无法放入素材");
            const fs::file_status final_st = fs::symlink_status(final_dir, ec);
            if (fs::exists(final_st) && !fs::is_directory(final_st))
                throw OperationError(name, from_path(final_dir),
                                     "素材文件夹中已有名为 " + name + " 的文件或链接，无法放入素材");
            arrived_exists = fs::exists(arrived_status);
            final_exists = fs::exists(final_st);
            if (arrived_exists) into_arrived = meta_question.ask(reporter, shown_meta, from_path(arrived));
            if (final_exists && into_arrived != ConflictAnswer::Cancel && into_arrived != ConflictAnswer::Skip)
                into_final = media_question.ask(reporter, shown_meta, from_path(final_dir));
            if (into_arrived == ConflictAnswer::Cancel || into_final == ConflictAnswer::Cancel) {
                const fs::path asked = into_arrived == ConflictAnswer::Cancel ? arrived : final_dir;
                return turn.cancelled("已取消，未导入" + (merge_draft ? "，" + target + " 保持原样" : std::string()) +
                                      "，素材文件夹 " + from_path(asked) + " 保持原样");
            }
        }

        // The draft is copied under a hidden temporary name in the Draft root,
        // rewritten there, and renamed when complete, so that the host editor
        // never sees half a draft. An existing draft of that name receives the
        // finished files by renames, never nested.
        bool copied = false;
        TempFolder building;
        building.path = join(root, temp_name("draft"));
        turn.step([&] {
            copied = turn.copy(source, [&] { return win32_shell_copy(source, building.path, reporter, &left_out, hashes); });
            if (copied && hashes)
                check_own_copy(name, check, package_root, copied_files, building.path, name + "/", "未导入");
            if (copied) {
                try {
                    rewrite->apply(building.path);
                } catch (const FileError& e) {
                    // Named where it would have been: the temporary copy goes.
                    const std::string file = e.file().rfind(building.path, 0) == 0
                                                 ? target + e.file().substr(building.path.size())
                                                 : e.file();
                    throw OperationError(name, file, e.cause());
                }
            }
            if (copied && merge_draft) {
                copied = move_into(building.path, target, reporter,
                                   [&](const std::string& rel) { return source + "/" + rel; });
            } else if (copied) {
                flush_to_disk(building.path, reporter, target);
                if (!publish(building.path, target, ec))
                    throw OperationError(name, target, "无法把草稿改为最终名称：" + system_error_text(ec));
                building.path.clear();
            }
        });
        if (!copied) {
            if (reporter.stop_requested()) return turn.interrupted("草稿复制被中断，未导入");
            if (merge_draft) reporter.kept(target);
            // The media of a draft whose copy the user cancelled stay as they were.
            return turn.cancelled(merge_draft ? "草稿合并已取消，" + target + " 中可能只有部分文件是新的，素材未放置"
                                              : "草稿复制已取消，未导入，素材未放置");
        }
        turn.made(target);

        if (options.only_index) {
            for (const auto& m : package->missing())
                result.skipped.push_back({SkipKind::MissingMedia, name, m});
            return Turn::Next;
        }

        if (meta_link) left_out.add(SkipKind::Link, from_path(package_meta));
        else if (fs::exists(meta_status) && !fs::is_directory(meta_status))
            left_out.add(SkipKind::NotAFile, from_path(package_meta));
        if (!has_media) {
            reporter.status("注意，该草稿没有媒体文件！");
            reporter.information("可能遇到了异常", "该工程没有媒体文件\n请在后续步骤中链接素材！");
            for (const auto& m : dangling_media(target)) result.skipped.push_back({SkipKind::DanglingPath, name, m});
            return Turn::Next;
        }
        if (into_arrived == ConflictAnswer::Skip || into_final == ConflictAnswer::Skip) {
            turn.skipped("素材已跳过，素材文件夹 " + from_path(into_final == ConflictAnswer::Skip ? final_dir : arrived) +
                         " 保持原样");
            for (const auto& m : dangling_media(target)) result.skipped.push_back({SkipKind::DanglingPath, name, m});
            return Turn::Next;
        }

        try {
            fs::create_directories(media);
        } catch (const fs::filesystem_error& e) {
            throw OperationError(name, from_path(media), system_error_text(e.code()));
        }
        // The media arrive under a hidden temporary name and take their place
        // only when complete, so that a kill leaves no half "meta" that a later
        // import would carry along.
        TempFolder incoming;
        incoming.path = from_path(media / to_path(temp_name("meta")));
        bool meta_copied = false;
        std::string cancelled_step;
        fs::path merging_into = final_dir;  // the folder a cancelled merge may have left mixed
        turn.step([&] {
            // An unpacked package lies on the media folder's file system: its
            // media move by a rename instead of a second copy.
            std::error_code mv;
            if (!unpacked.path.empty()) meta_copied = platform::rename_no_replace(shown_meta, incoming.path, mv);
            if (!meta_copied) {
                meta_copied = turn.copy(shown_meta, [&] {
                    return win32_shell_copy(shown_meta, incoming.path, reporter, &left_out, hashes);
                });
                if (meta_copied && hashes)
                    check_own_copy(name, check, package_root, copied_files, incoming.path, "meta/", "素材未放置");
            }
            if (!meta_copied) cancelled_step = "素材复制";
            fs::path ready = to_path(incoming.path);
            if (meta_copied && arrived_exists) {
                meta_copied = move_into(incoming.path, from_path(arrived), reporter,
                                        [&](const std::string& rel) { return shown_meta + "/" + rel; });
                if (!meta_copied) {
                    cancelled_step = "素材合并";
                    merging_into = arrived;
                }
                ready = arrived;
            }
            if (meta_copied && final_exists && into_final == ConflictAnswer::Merge) {
                meta_copied = move_into(from_path(ready), from_path(final_dir), reporter,
                                        [&](const std::string& rel) { return shown_meta + "/" + rel; });
                if (!meta_copied) cancelled_step = "素材合并";
                // Emptied by the merge; what a skip left in it stays.
                if (meta_copied && ready == arrived) fs::remove(arrived, ec);
            } else if (meta_copied && final_exists) {
                replace_folder(name, ready, final_dir, reporter);
            } else if (meta_copied) {
                // The new media are on the disk before they get their name.
                flush_to_disk(from_path(ready), reporter, from_path(final_dir));
                if (!publish(from_path(ready), from_path(final_dir), ec))
                    throw OperationError(name, from_path(ready), "无法把素材放到最终位置：" + system_error_text(ec));
            }
            if (meta_copied && ready != arrived && !(final_exists && into_final == ConflictAnswer::Merge))
                incoming.path.clear();
        });
        if (!meta_copied) {
            // Cancelled: an old media folder stays; what this copy began goes.
            const std::string kept = cancelled_step == "素材合并"
                                         ? from_path(merging_into) + " 中可能只有部分文件是新的"
                                         : from_path(final_dir) + " 保持原样";
            return turn.unfinished(cancelled_step + "被中断，素材文件夹 " + kept, cancelled_step + "已取消，素材文件夹 " + kept);
        }
        for (const auto& m : dangling_media(target)) result.skipped.push_back({SkipKind::DanglingPath, name, m});
        return Turn::Next;
    });
    reporter.status(final_status(result, "导入完成！", "导入未全部完成：", "导入已中断："));
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::transfer
