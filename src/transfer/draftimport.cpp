#include "transfer/draftimport.h"
#include "transfer/importchecks.h"

#include "core/durable.h"
#include "core/errortext.h"
#include "core/leftout.h"
#include "core/movemerge.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/shellcopy.h"
#include "core/tempname.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "host/pathmanager.h"
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "transfer/pieces.h"
#include "transfer/rewrite.h"
#include "transfer/zipunpack.h"
#include "transfer/zipvolumes.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace clip::transfer {

ConflictAnswer RunQuestion::ask(Reporter& reporter, const std::string& source, const std::string& target)
{
    if (for_all) return *for_all;
    const ConflictReply reply = reporter.ask_conflict(kind, source, target);
    if (reply.apply_to_all) for_all = reply.answer;
    return reply.answer;
}

namespace {

std::string join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + "/" + name;
}

bool is_zip_package(const std::string& entry)
{
    std::error_code ec;
    return has_zip_suffix(entry) && fs::is_regular_file(to_path(entry), ec);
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

// The entries of `from` that `into` does not hold, relative: a merge moves
// each in whole, and nothing of the user's lies under them.
std::vector<fs::path> new_entries(const fs::path& from, const fs::path& into)
{
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(from, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(from);
        std::error_code e2;
        if (fs::exists(fs::symlink_status(into / rel, e2))) continue;
        out.push_back(rel);
        it.disable_recursion_pending();
    }
    return out;
}

// How the media came to "{media}/{name}", so that they can be taken back
// while the draft is not yet published.
enum class Placed { Nothing, New, Replaced, Merged };

class DraftImport {
public:
    DraftImport(ImportRun& run, DraftTurn& turn, std::string entry)
        : run_(run), turn_(turn), reporter_(run.reporter), entry_(std::move(entry)),
          named_{left_out_, run.result.skipped, turn.name()}
    {
    }

    Turn run()
    {
        if (auto t = unpack()) return *t;
        prepare();
        if (auto t = ask_draft()) return *t;
        if (auto t = ask_media()) return *t;
        plan_space();
        if (auto t = build_draft()) return *t;
        const bool media = has_media_ && !run_.options.only_index;
        if (media)
            if (auto t = place_media()) return *t;
        try {
            if (auto t = publish_draft()) {
                take_back_media();
                return *t;
            }
        } catch (...) {
            take_back_media();
            throw;
        }
        settle_media();
        turn_.made(target_);
        return after_publish();
    }

private:
    const std::string& name() const { return turn_.name(); }

    std::optional<Turn> unpack();
    void prepare();
    void plan_rewrite();
    std::optional<Turn> ask_draft();
    std::optional<Turn> ask_media();
    void plan_space() const;
    std::optional<Turn> build_draft();
    std::optional<Turn> place_media();
    bool copy_media_in();
    bool copy_pieced_media_in();
    void put_media(const fs::path& ready);
    std::optional<Turn> publish_draft();
    void take_back_media();
    void put_back_aside();
    void settle_media();
    Turn after_publish();
    void tell_incomplete();
    std::string shown_package() const;

    ImportRun& run_;
    DraftTurn& turn_;
    Reporter& reporter_;
    const std::string entry_;
    LeftOut left_out_;
    const LeftOutScope named_;

    // prepare
    TempFolder unpacked_;
    std::string draft_;  // the draft folder inside the package
    fs::path draft_abs_;
    std::string package_root_;
    PackageCheck check_;
    CopiedFiles copied_files_;
    CopiedFiles* hashes_ = nullptr;  // a checked package's copies are hashed as they are made
    std::optional<PackageFile> package_;
    std::optional<DraftRewrite> rewrite_;
    std::vector<MediaPieces> pieces_;  // media files that travel in pieces
    std::string root_, target_, source_;

    // ask: the answers, as the plan of what is done
    bool merge_draft_ = false;
    bool meta_link_ = false, has_media_ = false;
    fs::file_status meta_status_;
    fs::path media_, arrived_, final_dir_;
    std::string shown_meta_;
    ConflictAnswer into_arrived_ = ConflictAnswer::Replace, into_final_ = ConflictAnswer::Replace;
    bool arrived_exists_ = false, final_exists_ = false;

    // build and place
    TempFolder building_, incoming_;
    std::string cancelled_step_;
    fs::path merging_into_;
    Placed placed_ = Placed::Nothing;
    fs::path placed_from_;  // what took the name: our incoming folder, or the "meta" that was there
    fs::path aside_;        // the replaced media folder, kept until the draft is published
    std::vector<fs::path> merged_in_;  // entries a merge added to "{media}/{name}", relative
};

// A zipped package is unpacked beside the media folder and imported as a
// folder; the zip itself is never changed.
std::optional<Turn> DraftImport::unpack()
{
    draft_ = entry_;
    if (!is_zip_package(entry_)) return std::nullopt;
    if (is_first_volume(entry_)) turn_.step([&] { volume_set(entry_); });
    const std::string inner = zip_package_draft(entry_);
    if (inner.empty()) throw OperationError(name(), entry_, "不是草稿包：根目录应有 config.ini 和一个草稿文件夹");
    reporter_.status("正在解压 " + name() + "...");
    unpacked_.path = turn_.step([&] { return unpack_package(entry_, run_.options.media_dir, reporter_); });
    if (unpacked_.path.empty()) return turn_.unfinished("解压被中断，未导入", "解压已取消，未导入");
    draft_ = unpacked_.path + "/" + inner;
    turn_.rename(inner);
    reporter_.status("正在导入...");
    return std::nullopt;
}

// The package is only read: the rewrite is prepared from it and checked
// against its files here, and applied to the import's own copy later.
void DraftImport::prepare()
{
    reporter_.set_draft(name());
    draft_abs_ = to_path(make_absolute(draft_));
    // "{media}/{name}" must be a folder of its own.
    if (name().empty() || name() == "." || name() == "..") throw OperationError(name(), draft_, "草稿文件夹没有名称");
    PathManager& store = run_.store;
    turn_.step(from_path(store.config_path()), [&] { store.write_path(); });

    refuse_linked_package_files(name(), draft_abs_);
    package_root_ = from_path(draft_abs_.parent_path());
    refuse_links(name(), package_root_);
    if (manifest_used()) check_ = verify_before_import(name(), package_root_, shown_package(), run_.result);
    hashes_ = check_.has_manifest ? &copied_files_ : nullptr;
    plan_rewrite();

    root_ = store.first(kDraftRoots);
    target_ = join(root_, name());
    source_ = from_path(draft_abs_);
    std::error_code ec;
    fs::create_directories(to_path(root_), ec);
    if (!fs::is_directory(to_path(root_))) throw OperationError(name(), root_, "本机的 Draft 文件夹不可用");
    if (run_.swept_roots.insert(root_).second) remove_stale_temps(root_);
}

void DraftImport::plan_rewrite()
{
    try {
        package_.emplace(PackageFile::read(package_root_));
        pieces_ = package_->pieces();
        rewrite_.emplace(run_.store, *package_, draft_, run_.options.media_dir);
        rewrite_->check(draft_);
    } catch (const FileError& e) {
        throw OperationError(name(), e);
    } catch (const ConfigError& e) {
        throw OperationError(name(), from_path(run_.store.config_path()), cause_text(e));
    } catch (const std::exception& e) {
        throw OperationError(name(), from_path(draft_abs_), cause_text(e));
    }
}

// Every question about this draft comes before anything of it is written,
// so that a cancel or a skip leaves everything as it was.
std::optional<Turn> DraftImport::ask_draft()
{
    std::error_code ec;
    const fs::file_status existing = fs::symlink_status(to_path(target_), ec);
    if (fs::exists(existing) && !fs::is_directory(existing))
        throw OperationError(name(), target_, "草稿根目录中已有同名的文件或链接，无法放入草稿");
    merge_draft_ = fs::is_directory(existing);
    if (!merge_draft_) return std::nullopt;
    const ConflictAnswer a = run_.draft_question.ask(reporter_, source_, target_);
    if (a == ConflictAnswer::Skip) return turn_.skipped("已跳过，" + target_ + " 保持原样，素材未放置");
    if (a == ConflictAnswer::Cancel) return turn_.cancelled("草稿合并已取消，" + target_ + " 保持原样，素材未放置");
    return std::nullopt;
}

// A "meta" already in the media folder receives the media and then takes the
// draft's name together with them; an existing "{media}/{name}" is replaced
// or merged into only when the user says so. Skipping either skips the
// draft: it would point at files that are not its own.
std::optional<Turn> DraftImport::ask_media()
{
    // A "meta" that is a link (it could name the home folder) or no folder
    // holds no media of this package: left out and named.
    const fs::path package_meta = draft_abs_.parent_path() / kMetaName;
    std::error_code ec;
    meta_link_ = platform::is_link(from_path(package_meta));
    meta_status_ = fs::symlink_status(package_meta, ec);
    has_media_ = !meta_link_ && fs::is_directory(meta_status_);
    media_ = to_path(run_.options.media_dir);
    arrived_ = media_ / kMetaName;
    final_dir_ = media_ / to_path(name());
    shown_meta_ = from_path(package_meta);
    if (!has_media_ || run_.options.only_index) return std::nullopt;
    if (run_.options.target_folds_names) refuse_folded_twins(name(), package_meta);

    const fs::file_status arrived_status = fs::symlink_status(arrived_, ec);
    if (fs::exists(arrived_status) && !fs::is_directory(arrived_status))
        throw OperationError(name(), from_path(arrived_), "素材文件夹中已有名为 meta 的文件或链接，无法放入素材");
    const fs::file_status final_st = fs::symlink_status(final_dir_, ec);
    if (fs::exists(final_st) && !fs::is_directory(final_st))
        throw OperationError(name(), from_path(final_dir_),
                             "素材文件夹中已有名为 " + name() + " 的文件或链接，无法放入素材");
    arrived_exists_ = fs::exists(arrived_status);
    final_exists_ = fs::exists(final_st);
    if (arrived_exists_) into_arrived_ = run_.meta_question.ask(reporter_, shown_meta_, from_path(arrived_));
    if (final_exists_ && into_arrived_ != ConflictAnswer::Cancel && into_arrived_ != ConflictAnswer::Skip)
        into_final_ = run_.media_question.ask(reporter_, shown_meta_, from_path(final_dir_));
    const std::string kept_draft = merge_draft_ ? "，" + target_ + " 保持原样" : std::string();
    if (into_arrived_ == ConflictAnswer::Cancel || into_final_ == ConflictAnswer::Cancel) {
        const fs::path asked = into_arrived_ == ConflictAnswer::Cancel ? arrived_ : final_dir_;
        return turn_.cancelled("已取消，未导入" + kept_draft + "，素材文件夹 " + from_path(asked) + " 保持原样");
    }
    if (into_arrived_ == ConflictAnswer::Skip || into_final_ == ConflictAnswer::Skip) {
        const fs::path asked = into_final_ == ConflictAnswer::Skip ? final_dir_ : arrived_;
        return turn_.skipped("已跳过，未导入" + kept_draft + "，素材文件夹 " + from_path(asked) + " 保持原样");
    }
    return std::nullopt;
}

// The bytes of the plain files under `folder`, links not followed.
std::uintmax_t bytes_under(const fs::path& folder)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) total += it->file_size(e2);
    }
    return total;
}

void refuse_short_space(const std::string& name, const std::string& folder, std::uintmax_t need, std::uintmax_t free)
{
    if (need > free)
        throw OperationError(name, folder, "磁盘空间不足：导入需要 " + size_text(need) + "，可用 " + size_text(free) +
                                               "，未导入");
}

// Whether the copies will fit, before any of them starts: the draft into the
// Draft root, the media into the media folder (an unpacked package's media
// move there by a rename), both together when they share a disk.
void DraftImport::plan_space() const
{
    const std::uintmax_t draft = bytes_under(draft_abs_);
    const bool media = has_media_ && !run_.options.only_index && unpacked_.path.empty();
    const std::uintmax_t meta = media ? bytes_under(to_path(shown_meta_)) : 0;
    // The media folder may not exist yet: its disk is the one of the nearest folder that does.
    fs::path media_disk = media_;
    std::error_code ec, ec2;
    while (!fs::exists(media_disk, ec) && media_disk.has_relative_path() && media_disk != media_disk.parent_path())
        media_disk = media_disk.parent_path();
    const fs::space_info at_root = fs::space(to_path(root_), ec);
    const fs::space_info at_media = fs::space(media_disk, ec2);
    if (!ec) refuse_short_space(name(), root_, draft, at_root.available);
    if (!ec2) refuse_short_space(name(), from_path(media_), meta, at_media.available);
    // The same numbers: most likely one disk.
    if (!ec && !ec2 && at_root.capacity == at_media.capacity && at_root.available == at_media.available)
        refuse_short_space(name(), from_path(media_), draft + meta, at_media.available);
}

// The draft is copied under a hidden temporary name in the Draft root and
// rewritten there; it takes its name only after its media are in place.
std::optional<Turn> DraftImport::build_draft()
{
    building_.path = join(root_, temp_name("draft"));
    bool copied = false;
    turn_.step([&] {
        copied = turn_.copy(source_, [&] {
            return win32_shell_copy(source_, building_.path, reporter_, &left_out_, hashes_);
        });
        if (copied && hashes_)
            check_own_copy(name(), check_, package_root_, copied_files_, building_.path, name() + "/", "未导入");
        if (!copied) return;
        use_listed_names(check_, building_.path, name() + "/");
        try {
            rewrite_->apply(building_.path);
        } catch (const FileError& e) {
            // Named where it would have been: the temporary copy goes.
            const std::string file = e.file().rfind(building_.path, 0) == 0
                                         ? target_ + e.file().substr(building_.path.size())
                                         : e.file();
            throw OperationError(name(), file, e.cause());
        }
    });
    if (copied) return std::nullopt;
    if (reporter_.stop_requested()) return turn_.interrupted("草稿复制被中断，未导入");
    return turn_.cancelled(merge_draft_ ? "草稿合并已取消，" + target_ + " 保持原样，素材未放置"
                                        : "草稿复制已取消，未导入，素材未放置");
}

// The media arrive under a hidden temporary name and take their place only
// when complete, so that a kill leaves no half "meta" that a later import
// would carry along.
std::optional<Turn> DraftImport::place_media()
{
    try {
        fs::create_directories(media_);
    } catch (const fs::filesystem_error& e) {
        throw OperationError(name(), from_path(media_), system_error_text(e.code()));
    }
    incoming_.path = from_path(media_ / to_path(temp_name("meta")));
    merging_into_ = final_dir_;  // the folder a cancelled merge may have left mixed
    bool placed = false;
    turn_.step([&] {
        placed = copy_media_in();
        if (!placed) return;
        fs::path ready = to_path(incoming_.path);
        if (arrived_exists_) {
            placed = move_into(incoming_.path, from_path(arrived_), reporter_,
                               [&](const std::string& rel) { return shown_meta_ + "/" + rel; });
            if (!placed) {
                cancelled_step_ = "素材合并";
                merging_into_ = arrived_;
                return;
            }
            ready = arrived_;
        }
        put_media(ready);
        if (!placed) cancelled_step_ = "素材合并";
    });
    if (placed) return std::nullopt;
    // Cancelled: an old media folder stays; what this copy began goes; the draft is not published.
    const std::string kept = cancelled_step_ == "素材合并" ? from_path(merging_into_) + " 中可能只有部分文件是新的"
                                                           : from_path(final_dir_) + " 保持原样";
    return turn_.unfinished(cancelled_step_ + "被中断，未导入，素材文件夹 " + kept,
                            cancelled_step_ + "已取消，未导入，素材文件夹 " + kept);
}

// The package's media into our incoming folder: an unpacked package lies on
// the media folder's file system, so its media move by a rename instead of a
// second copy. False when the copy was cancelled.
bool DraftImport::copy_media_in()
{
    std::error_code mv;
    if (!unpacked_.path.empty() && platform::rename_no_replace(shown_meta_, incoming_.path, mv)) {
        use_listed_names(check_, incoming_.path, std::string(kMetaName) + "/");
        const bool joined = turn_.step([&] { return join_pieces(incoming_.path, incoming_.path, pieces_, reporter_, nullptr, true); });
        if (!joined) cancelled_step_ = "分段拼合";
        return joined;
    }
    if (!pieces_.empty()) return copy_pieced_media_in();
    const bool copied = turn_.copy(shown_meta_, [&] {
        return win32_shell_copy(shown_meta_, incoming_.path, reporter_, &left_out_, hashes_);
    });
    if (!copied) {
        cancelled_step_ = "素材复制";
        return false;
    }
    if (hashes_) check_own_copy(name(), check_, package_root_, copied_files_, incoming_.path, std::string(kMetaName) + "/", "素材未放置");
    use_listed_names(check_, incoming_.path, std::string(kMetaName) + "/");
    return true;
}

// The media of a package with files in pieces: the other files copied, each
// file in pieces joined straight from the package (its bytes are written
// once), checked against its whole hash, and every piece read against the
// manifest as a copy would be.
bool DraftImport::copy_pieced_media_in()
{
    const std::vector<CopyJob> jobs = turn_.step([&] { return jobs_without_pieces(shown_meta_, incoming_.path, pieces_); });
    std::error_code ec;
    fs::create_directories(to_path(incoming_.path), ec);
    const std::vector<bool> copied =
        jobs.empty() ? std::vector<bool>()
                     : turn_.copy(shown_meta_, [&] { return shell_copy_batch(jobs, reporter_, &left_out_, hashes_); });
    if (std::find(copied.begin(), copied.end(), false) != copied.end()) {
        cancelled_step_ = "素材复制";
        return false;
    }
    const bool joined = turn_.step([&] { return join_pieces(shown_meta_, incoming_.path, pieces_, reporter_, hashes_, false); });
    if (!joined) {
        cancelled_step_ = "分段拼合";
        return false;
    }
    if (hashes_) check_own_copy(name(), check_, package_root_, copied_files_, incoming_.path, std::string(kMetaName) + "/", "素材未放置");
    use_listed_names(check_, incoming_.path, std::string(kMetaName) + "/");
    return true;
}

// The finished media folder `ready` takes the name "{media}/{name}": new, in
// place of the old folder (set aside until the draft is published), or merged
// into it. Sets placed_; a cancelled merge leaves it Nothing.
void DraftImport::put_media(const fs::path& ready)
{
    std::error_code ec;
    placed_from_ = ready;
    if (final_exists_ && into_final_ == ConflictAnswer::Merge) {
        // What only this run brings (from our own folder, not a user's "meta") can be taken back.
        if (ready != arrived_) merged_in_ = new_entries(ready, final_dir_);
        const bool merged = move_into(from_path(ready), from_path(final_dir_), reporter_,
                                      [&](const std::string& rel) { return shown_meta_ + "/" + rel; });
        if (!merged) return;
        placed_ = Placed::Merged;
        // Emptied by the merge; what a skip left in it stays.
        if (ready == arrived_) fs::remove(arrived_, ec);
        return;
    }
    // On the disk before it takes the name; the old folder leaves the name only then.
    flush_to_disk(from_path(ready), reporter_, from_path(final_dir_));
    if (final_exists_) {
        const fs::path aside = final_dir_.parent_path() / to_path(temp_name("old"));
        fs::rename(final_dir_, aside, ec);
        if (ec) throw OperationError(name(), from_path(final_dir_), "无法替换原有的素材文件夹：" + system_error_text(ec));
        aside_ = aside;
    }
    if (!publish(from_path(ready), from_path(final_dir_), ec)) {
        put_back_aside();
        throw OperationError(name(), from_path(final_dir_), "无法把素材放到最终位置：" + system_error_text(ec));
    }
    placed_ = final_exists_ ? Placed::Replaced : Placed::New;
    if (ready != arrived_) incoming_.path.clear();
    platform::flush_folder(from_path(final_dir_.parent_path()));
}

// The draft takes its name last: a new draft by a rename, an existing one
// receives the finished files by renames, never nested.
std::optional<Turn> DraftImport::publish_draft()
{
    bool published = false;
    turn_.step([&] {
        if (merge_draft_) {
            published = move_into(building_.path, target_, reporter_,
                                  [&](const std::string& rel) { return source_ + "/" + rel; });
            return;
        }
        flush_to_disk(building_.path, reporter_, target_);
        std::error_code ec;
        if (!publish(building_.path, target_, ec))
            throw OperationError(name(), target_, "无法把草稿改为最终名称：" + system_error_text(ec));
        building_.path.clear();
        published = true;
    });
    if (published) return std::nullopt;
    if (reporter_.stop_requested()) return turn_.interrupted("草稿复制被中断，未导入");
    reporter_.kept(target_);
    return turn_.cancelled("草稿合并已取消，" + target_ + " 中可能只有部分文件是新的，素材未放置");
}

// The draft was not published: the media this run put at "{media}/{name}"
// go again, and a folder that was there before gets its name back. Files
// merged into a user's folder stay (they may have replaced the user's own):
// that folder is named as kept.
void DraftImport::take_back_media()
{
    const Placed how = placed_;
    placed_ = Placed::Nothing;
    if (how == Placed::Merged) {
        // What replaced a file of the user's cannot be taken back: the folder is named as kept.
        std::error_code ec;
        for (const fs::path& rel : merged_in_) platform::remove_tree(from_path(final_dir_ / rel), ec);
        reporter_.kept(from_path(final_dir_));
        return;
    }
    std::error_code ec;
    if (how != Placed::Nothing) {
        // A "meta" of the user's that took the name goes back to its own.
        if (placed_from_ == arrived_) fs::rename(final_dir_, arrived_, ec);
        else platform::remove_tree(from_path(final_dir_), ec);
    }
    put_back_aside();
    try {
        platform::flush_folder(from_path(media_));
    } catch (const FileError&) {
        // The failure that ended the draft is the one to tell.
    }
}

// The media folder that was set aside gets its name back; when something
// else took the name meanwhile, it gets a name of its own and is named.
void DraftImport::put_back_aside()
{
    if (aside_.empty()) return;
    std::error_code ec;
    fs::rename(aside_, final_dir_, ec);
    if (ec) {
        // Never left under our temporary name, which a later run would remove as a leftover.
        const fs::path keep = final_dir_.parent_path() / to_path(name() + "-原有素材-" + time_stamp());
        fs::rename(aside_, keep, ec);
        reporter_.kept(from_path(ec ? aside_ : keep));
    }
    aside_.clear();
}

// The draft is published: the replaced media folder can go.
void DraftImport::settle_media()
{
    if (aside_.empty()) return;
    std::error_code ec;
    // A leftover that cannot be removed now carries our temporary name: a later run removes it.
    platform::remove_tree(from_path(aside_), ec);
    aside_.clear();
}

// A package that lacks media whose copy was cancelled at the pack is
// imported all the same, and said to be incomplete, naming the package.
void DraftImport::tell_incomplete()
{
    const std::vector<std::string> cancelled = package_->cancelled();
    if (cancelled.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < cancelled.size() && i < 3; ++i) names += (i ? "、" : "") + last_component(cancelled[i]);
    if (cancelled.size() > 3) names += " 等";
    turn_.skipped("草稿包 " + shown_package() + " 不完整：打包时取消了 " + std::to_string(cancelled.size()) +
                  " 个素材文件的复制（" + names + "），它们缺失");
}

// The package as the user chose it: a zip, or the folder that holds the draft.
std::string DraftImport::shown_package() const { return unpacked_.path.empty() ? package_root_ : entry_; }

Turn DraftImport::after_publish()
{
    RunResult& result = run_.result;
    tell_incomplete();
    if (run_.options.only_index) {
        for (const auto& m : package_->missing()) result.skipped.push_back({SkipKind::MissingMedia, name(), m});
        return Turn::Next;
    }
    if (meta_link_) left_out_.add(SkipKind::Link, shown_meta_);
    else if (fs::exists(meta_status_) && !fs::is_directory(meta_status_)) left_out_.add(SkipKind::NotAFile, shown_meta_);
    if (!has_media_) {
        reporter_.status("注意，该草稿没有媒体文件！");
        reporter_.information("可能遇到了异常", "该工程没有媒体文件\n请在后续步骤中链接素材！");
    }
    for (const auto& m : dangling_media(target_)) result.skipped.push_back({SkipKind::DanglingPath, name(), m});
    return Turn::Next;
}

}  // namespace

Turn import_draft(ImportRun& run, DraftTurn& turn, const std::string& entry)
{
    return DraftImport(run, turn, entry).run();
}

}  // namespace clip::transfer
