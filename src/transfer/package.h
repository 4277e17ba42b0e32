#pragma once
// Packing drafts into portable packages (folders or zip archives).
#include "host/drafts.h"
#include "core/fileerror.h"
#include "core/reporter.h"
#include "transfer/packagefile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clip { class PathManager; }

namespace clip::transfer {

// "{export}/{name}-收集的草稿-{stamp}", the name's part shortened where the
// folder's name, or the archive's with ".zip", would pass 255 bytes.
std::string package_folder_path(const std::string& export_dir, const std::string& draft_name,
                                const std::string& stamp);
// Folder of a media file: up to the last separator, a drive root keeping it.
// A backslash separates in a Windows path (drive letter or leading backslash)
// and on Windows; in a path of Linux it is part of a name.
std::string media_folder_of(const std::string& file);
// The file name of a media file: what follows that last separator.
std::string media_name_of(const std::string& file);

// A name that every system a package may reach keeps as it is: no separator,
// colon, wildcard, quote or control character, no blank at either end, no
// trailing dot, no device name of Windows ("CON", "com1.txt"), not the form
// of our own temporary names, which copies pass over. Such a name
// also survives a settings file and a zip archive unchanged.
bool name_travels(std::string_view name);
// The name made into one that travels: what no system holds becomes "_".
std::string travelling_name(std::string_view name);

// The media scan: the media files and media folders lists from
// draft_meta_info.json, then write_path.
// Throws FileError when draft_meta_info.json cannot be read or lacks what
// the scan needs; a failed save throws what the store throws.
void save_media_lists(PathManager& store, const std::string& draft_folder);

// Each distinct path once, in list order, under its travelling name. The first
// file of a name (told apart as NTFS and exFAT do: fold_name) goes to "<name>"; the n-th
// different file of that name to "<k>/<name>", k the n-th of "2", "3", ...
// that no file name at the top takes.
std::vector<MetaPlace> plan_meta(const std::vector<std::string>& files);

// A draft name that would collide with a package's own entries ("meta",
// "config.ini", in any letter case).
bool collides_with_package_layout(const std::string& draft_name);

// The file_Path of each element of the first draft_materials entry's value,
// in order (the media scan's reading of draft_meta_info.json). Throws FileError.
std::vector<std::string> media_paths_of(const std::string& meta_file);

// The distinct non-empty font_path values of the text materials in
// draft_content.json, in order. Throws FileError.
std::vector<std::string> font_paths_of(const std::string& content_file);

struct PackOptions {
    std::string export_dir;
    DraftGroup group;
    bool only_index = false;   // 仅导出索引
    bool zip = false;          // 打包为单文件
    bool open_after = false;   // 完成后打开文件
    bool verify_written = false;  // 写入后校验: read back from the disk before it is published
    // A file of this many bytes or more travels in pieces, a zip package as
    // volumes; 0 for no limit.
    std::uint64_t split = 0;
    std::function<void()> save_settings;  // the tab's settings save; empty for none
};

// From the status "正在打包..." to "草稿打包完毕！" (or what did not finish).
// The result lists the created package folders or archives in group order,
// the media left out, and the steps the user cancelled. Throws OperationError.
RunResult pack_drafts(PathManager& store, const PackOptions& options, Reporter& reporter);

}  // namespace clip::transfer
