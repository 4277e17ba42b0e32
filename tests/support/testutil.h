#pragma once
// Small fixtures shared by the suites: files, and a stand-in of the host
// editor's three working folders under a temporary root.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

void write_file(const std::filesystem::path& file, std::string_view content);
std::string read_file(const std::filesystem::path& file);
// A path as a draft's JSON holds it and as the import writes it: UTF-8, with
// "/" between components on every system (no escapes needed inside JSON).
std::string slashed(const std::filesystem::path& path);

// A symbolic link at `link` to the file `target`; false where the system
// refuses (Windows makes them only with Developer Mode or as administrator).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// What a reader must refuse in a file's place, made at `at`: a named pipe
// that no one writes to (opening it for reading may wait for ever), or a link
// to /dev/zero (its reads never end). False where the system has neither.
enum class NotAFile { Pipe, LinkToZero };
bool put_not_a_file(NotAFile kind, const std::filesystem::path& at);

// Every entry below `root`: relative path (forward slashes) -> content, folders as "<dir>".
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// <base>/AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft   Draft root
// <base>/AppData/Local/MontaviPro/User Data/Cache                         Cache folder
// <base>/AppData/Local/MontaviPro/Apps/5.9.0.11632/Resources              Resources folder
// <base>/work  the program's working directory; <base>/Desktop the Desktop folder
struct HostEnv {
    explicit HostEnv(const std::filesystem::path& base);
    std::filesystem::path base, draft_root, cache, resources, workdir, desktop;
    // config.ini in workdir naming the three folders (lists 0 to 2).
    void write_config() const;
    // A draft folder with the three JSON files (content given; the other two minimal).
    std::filesystem::path make_draft(const std::string& name, std::string_view content_json = "{}",
                                      std::string_view meta_json = R"({"draft_materials":[{"value":[]}]})") const;
};

}  // namespace testutil

namespace testutil {

// A zip written byte by byte with stored entries: each name exactly as given,
// with the UTF-8 flag only where asked, as another system's zip writer
// (Windows' compressed folders on a Chinese system) leaves them.
struct RawZipEntry {
    std::string name;  // bytes as they go into the archive; a folder ends with "/"
    std::string data;
    bool utf8_flag = false;
};
void write_raw_zip(const std::filesystem::path& file, const std::vector<RawZipEntry>& entries);
// The folder zipped with its own name at the archive's root, as Windows'
// "send to, compressed folder" makes it of a package folder; `beside` go to
// the root next to it.
void zip_folder_itself(const std::filesystem::path& folder, const std::filesystem::path& zip,
                       std::vector<RawZipEntry> beside = {});

}  // namespace testutil
