#pragma once
// The one path store of a running program: five path lists, the Desktop
// folder and the settings document mirroring config.ini. Every public
// operation is one step under one store-wide lock.
#include "core/settings.h"
#include "host/indexedpaths.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clip {

enum PathList : int { kDraftRoots = 0, kCacheFolders = 1, kResourceFolders = 2, kMediaFiles = 3, kMediaFolders = 4 };

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PathManager {
public:
    // workdir holds config.ini and draft-preview.
    explicit PathManager(std::filesystem::path workdir = ".", std::string desktop = {});
    PathManager(const PathManager&) = delete;
    PathManager& operator=(const PathManager&) = delete;

    static const std::vector<std::string>& path_names();  // draft_path ... meta_path_simp

    // Load: true when the Draft, Cache and Resources lists were all restored from the file.
    // A missing file is created with paths, unpack_setting, pack_setting.
    // Throws ConfigError when the file cannot be read or parsed.
    bool read_path();
    // Stores the five lists in [paths] and writes the whole document atomically.
    void write_path();
    // read_path, then rebuild draft-preview from every Draft root.
    // Returns the drafts that got no shortcut, as "{folder}：{cause}".
    std::vector<std::string> collect_draft();

    std::vector<std::string> list(int index) const;
    std::string first(int index) const;  // empty when the list is empty
    void set_list(int index, std::vector<std::string> entries);
    // Inserts at the front and removes later duplicates, as one step.
    void push_front_unique(int index, const std::string& path);
    // Moves path to the front (removing it where it stood), as one step.
    void move_to_front(int index, const std::string& path);

    const std::string& desktop() const { return desktop_; }
    const std::filesystem::path& workdir() const { return workdir_; }
    std::filesystem::path config_path() const { return workdir_ / "config.ini"; }
    std::filesystem::path preview_dir() const { return workdir_ / "draft-preview"; }

    // Settings document; each call is one locked step.
    void reload_settings();  // merge config.ini into the document; a missing file changes nothing
    bool has_section(const std::string& section) const;
    std::vector<std::string> sections() const;  // in the document's order
    void add_section(const std::string& section);
    bool has_key(const std::string& section, const std::string& key) const;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    void write_settings();  // whole document, temporary file then rename
    Settings document() const;  // a copy of the settings document as it stands now
    // Adds the section and writes the file at once when the section is missing.
    void ensure_section(const std::string& section);

    std::recursive_mutex& mutex() const { return mutex_; }
    // Entries the list's changes have visited so far (see IndexedPaths::steps).
    std::uint64_t list_steps(int index) const;

private:
    void read_settings_locked();
    void write_settings_locked();

    std::filesystem::path workdir_;
    std::string desktop_;
    IndexedPaths paths_[5];
    Settings configer_;
    bool unparsable_ = false;  // never overwrite a file we could not parse
    // Lock order: this lock before any lock of a tab's lists (TabState::m);
    // never take it while holding one of those.
    mutable std::recursive_mutex mutex_;
};

// The import's default media folder: "{first Cache folder}/metas".
std::string default_media_folder(const PathManager& store);
// Creates the default media folder when it is missing and returns it; empty,
// with nothing made, when there is no Cache folder. Throws FileError (the
// folder, a Chinese cause) when it cannot be made.
std::string make_default_media_folder(const PathManager& store);

// Start-up, before any window exists: creates the one store (Desktop folder
// read, config.ini loaded or created) and attaches it once for each of its
// users, in order: subtitle tab, voice tab, pack tab, import tab, setup window.
// Throws ConfigError when config.ini cannot be read, parsed or created.
std::unique_ptr<PathManager> open_store(std::filesystem::path workdir = ".", std::string desktop = {});

}  // namespace clip
