/*
 * Keeps five path lists and a settings document in memory and moves them between there and
 * config.ini. Loading merges the file into the document and then fills the lists from its "paths"
 * section; saving goes the other way, and the list setters alone touch no file. A file that could
 * not be read or parsed sets a flag that blocks every write until a later load succeeds or finds
 * the file gone. The lock is recursive because public operations call one another while holding
 * it.
 */
#include "host/pathmanager.h"

#include "host/drafts.h"
#include "core/filereader.h"
#include "core/fileerror.h"
#include "core/errortext.h"
#include "core/platform.h"
#include "core/u8path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace clip {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Far above any real settings file: one past it is refused rather than read,
// so that its memory stays bounded.
constexpr std::size_t kConfigLimit = std::size_t(16) << 20;

// Guards the fixed array of five lists; callers run it before they index, so -1 or 5 throws
// std::out_of_range instead of reaching past the array.
void check_index(int index)
{
    if (index < 0 || index > 4) throw std::out_of_range("path list " + std::to_string(index));
}

}  // namespace

// A ConfigError from this first load leaves the constructor, so no store exists whose file was
// refused.
PathManager::PathManager(fs::path workdir, std::string desktop)
    : workdir_(std::move(workdir)), desktop_(desktop.empty() ? platform::desktop_folder() : std::move(desktop))
{
    read_path();
}

const std::vector<std::string>& PathManager::path_names()
{
    // The order must match PathList, as the list index picks the key: index 1, kCacheFolders, is
    // stored under "cache_path".
    static const std::vector<std::string> names = {"draft_path", "cache_path", "equip_path", "meta_path",
                                                   "meta_path_simp"};
    return names;
}

// The caller holds the lock. Each failure sets the flag before throwing, so a caller that catches
// the error and carries on still cannot overwrite the file. Only the document changes here, not
// the lists.
void PathManager::read_settings_locked()
{
    const fs::path file = config_path();
    const std::string keep = "。程序不会覆盖它，请检查或删除该文件后重新启动。";
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        unparsable_ = true;
        throw ConfigError("无法读取设置文件 " + from_path(file) + "：它是一个文件夹" + keep);
    }
    // Read with every sharing mode: on Windows another run must still be able
    // to replace the file meanwhile.
    std::string text;
    if (const std::error_code read_ec = read_whole_file(from_path(file), kConfigLimit, text); read_ec) {
        unparsable_ = true;
        if (read_ec == std::errc::file_too_large) {
            // The size only serves the message; if it cannot be had, the text names the limit
            // instead.
            const auto size = fs::file_size(file, ec);
            throw ConfigError("设置文件 " + from_path(file) + " 过大（" +
                              (ec ? std::string("超过 16 MiB") : std::to_string(size) + " 字节") +
                              "，正常的设置文件远小于 16 MiB），程序不读取它" + keep);
        }
        throw ConfigError("无法读取设置文件 " + from_path(file) + "：" + system_error_text(read_ec) + keep);
    }
    try {
        configer_.merge_text(text);
    } catch (const SettingsError& e) {
        unparsable_ = true;
        throw ConfigError("设置文件 " + from_path(file) + " 无法解析：" + e.what() +
                          "。程序不会覆盖它，请修正或删除该文件后重新启动。");
    }
    unparsable_ = false;
}

// The caller holds the lock. FileError must be caught ahead of std::exception, because its file
// name tells a failed replacement from a failed folder flush, and only the former leaves the
// original in place.
void PathManager::write_settings_locked()
{
    const fs::path file = config_path();
    if (unparsable_)
        throw ConfigError("设置文件 " + from_path(file) + " 无法读取或解析，为免丢失其内容，程序不会覆盖它。");
    try {
        platform::write_file_atomic(from_path(file), configer_.to_text(platform::kLineEnd));
    } catch (const FileError& e) {
        // The folder's flush failed after the file was replaced.
        if (e.file() != from_path(file))
            throw ConfigError("设置文件 " + from_path(file) + " 已替换，但所在文件夹未能写入磁盘：" + e.cause());
        throw ConfigError("无法写入设置文件 " + from_path(file) + "：" + e.cause() + "。原文件保持不变。");
    } catch (const std::exception& e) {
        throw ConfigError("无法写入设置文件 " + from_path(file) + "：" + cause_text(e) + "。原文件保持不变。");
    }
}

bool PathManager::read_path()
{
    Lock lock(mutex_);
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as present and is not
    // taken for a missing file to be created anew.
    const auto st = fs::symlink_status(config_path(), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        unparsable_ = true;
        throw ConfigError("无法访问设置文件 " + from_path(config_path()) + "：" + system_error_text(ec));
    }
    if (!fs::exists(st) && !(fs::is_symlink(st))) {
        // No file to protect: create it with the three first sections.
        unparsable_ = false;
        // The flag is cleared before this point because the write below would otherwise refuse.
        // The whole document is written, including whatever it already held in memory.
        configer_.add_section("paths");
        configer_.add_section("unpack_setting");
        configer_.add_section("pack_setting");
        write_settings_locked();
        return false;
    }
    read_settings_locked();
    const auto& names = path_names();
    // An empty or absent value among the first three ends the load at once: with drafts stored but
    // no cache value, the draft list is replaced, the others keep their entries, and the result is
    // false. A missing "meta_path" does not affect the result.
    for (int i = 0; i < 4; ++i) {
        const auto value = configer_.get("paths", names[std::size_t(i)]);
        if (value && !value->empty()) {
            paths_[i].assign(split_list(*value));
        } else if (i < 3) {
            return false;
        }
    }
    return true;
}

void PathManager::write_path()
{
    Lock lock(mutex_);
    if (unparsable_) write_settings_locked();  // throws before anything changes
    // Check every value first so that a failure changes nothing.
    Settings next = configer_;
    try {
        next.add_section("paths");
        const auto& names = path_names();
        for (int i = 0; i < 5; ++i) next.set("paths", names[std::size_t(i)], join_list(paths_[i].entries()));
    } catch (const SettingsError& e) {
        throw ConfigError("无法保存路径到设置文件 " + from_path(config_path()) + "：" + e.what());
    }
    // The document takes the new values before the write, so they stay in memory even when the
    // write throws.
    configer_ = std::move(next);
    write_settings_locked();
}

std::vector<std::string> PathManager::collect_draft()
{
    Lock lock(mutex_);
    // This reloads the lists, so draft roots changed in memory but not yet saved give way to the
    // stored ones. Holding the lock to the end keeps two rebuilds in this store from deleting each
    // other's shortcuts.
    read_path();
    return rebuild_shortcuts(preview_dir(), paths_[kDraftRoots].entries());
}

std::vector<std::string> PathManager::list(int index) const
{
    check_index(index);
    Lock lock(mutex_);
    return paths_[index].entries();
}

std::uint64_t PathManager::list_steps(int index) const
{
    check_index(index);
    Lock lock(mutex_);
    return paths_[index].steps();
}

std::string PathManager::first(int index) const
{
    check_index(index);
    Lock lock(mutex_);
    const std::string* f = paths_[index].first();
    // Copied while the lock is held, since the pointer refers into the list and a later change
    // could invalidate it.
    return f ? *f : std::string();
}

void PathManager::set_list(int index, std::vector<std::string> entries)
{
    check_index(index);
    Lock lock(mutex_);
    paths_[index].assign(std::move(entries));
}

void PathManager::push_front_unique(int index, const std::string& path)
{
    check_index(index);
    Lock lock(mutex_);
    // With "b, a, b", pushing "a" gives "a, b": repeats of every path go, not just those of the
    // one pushed.
    paths_[index].push_front_unique(path);
}

void PathManager::move_to_front(int index, const std::string& path)
{
    check_index(index);
    Lock lock(mutex_);
    // With "b, a, b", moving "a" gives "a, b, b": repeats of other paths stay.
    paths_[index].move_to_front(path);
}

void PathManager::reload_settings()
{
    Lock lock(mutex_);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(config_path(), ec))) {
        // An access error also makes exists() false, so the code has to tell it from a file that
        // is simply not there.
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw ConfigError("无法访问设置文件 " + from_path(config_path()) + "：" + system_error_text(ec));
        return;
    }
    read_settings_locked();
}

bool PathManager::has_section(const std::string& section) const
{
    Lock lock(mutex_);
    return configer_.has_section(section);
}

std::vector<std::string> PathManager::sections() const
{
    Lock lock(mutex_);
    return configer_.sections();
}

void PathManager::add_section(const std::string& section)
{
    Lock lock(mutex_);
    try {
        // Changes the document in memory only; write_settings puts it on disk.
        configer_.add_section(section);
    } catch (const SettingsError& e) {
        throw ConfigError(e.what());
    }
}

bool PathManager::has_key(const std::string& section, const std::string& key) const
{
    Lock lock(mutex_);
    return configer_.has_key(section, key);
}

std::optional<std::string> PathManager::get(const std::string& section, const std::string& key) const
{
    Lock lock(mutex_);
    return configer_.get(section, key);
}

void PathManager::set(const std::string& section, const std::string& key, const std::string& value)
{
    Lock lock(mutex_);
    try {
        configer_.set(section, key, value);
    } catch (const SettingsError& e) {
        throw ConfigError(e.what());
    }
}

void PathManager::write_settings()
{
    Lock lock(mutex_);
    write_settings_locked();
}

Settings PathManager::document() const
{
    Lock lock(mutex_);
    return configer_;
}

void PathManager::ensure_section(const std::string& section)
{
    Lock lock(mutex_);
    if (configer_.has_section(section)) return;
    // Called for its exception alone, before the section is added. Afterwards add_section takes
    // the lock a second time, which only a recursive mutex allows.
    if (unparsable_) write_settings_locked();  // throws: nothing added
    add_section(section);
    write_settings_locked();
}

std::string default_media_folder(const PathManager& store)
{
    return store.first(kCacheFolders) + "/metas";
}

std::string make_default_media_folder(const PathManager& store)
{
    // Checked first because default_media_folder would otherwise yield "/metas", a folder at the
    // file system's root.
    if (store.first(kCacheFolders).empty()) return {};
    const std::string folder = default_media_folder(store);
    std::error_code ec;
    if (fs::is_directory(to_path(folder), ec)) return folder;
    // Makes one level only, so the Cache folder must already exist. The check afterwards accepts a
    // folder that someone else made in the meantime and rejects a plain file of that name.
    fs::create_directory(to_path(folder), ec);
    if (ec || !fs::is_directory(to_path(folder), ec))
        throw FileError(folder, "无法创建素材文件夹：" + (ec ? system_error_text(ec) : std::string("同名的文件已存在")));
    return folder;
}

std::unique_ptr<PathManager> open_store(fs::path workdir, std::string desktop)
{
    // Constructing attaches the first user (the subtitle tab).
    auto store = std::make_unique<PathManager>(std::move(workdir), std::move(desktop));
    // The result is ignored, as lists that were not restored do not stop start-up; a ConfigError
    // does, and the unique_ptr then frees the store.
    for (int user = 1; user < 5; ++user) store->read_path();  // voice, pack, import, setup window
    return store;
}

}  // namespace clip
