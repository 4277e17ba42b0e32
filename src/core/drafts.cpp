/*
 * Names draft groups for display and rebuilds a folder of shortcuts to the folders found directly
 * under the given roots. A group's name joins the last path component of its members with commas,
 * and find_group gets from a name back to its group by building the names again and comparing.
 * rebuild_shortcuts starts from an emptied folder, so shortcuts to folders that are gone do not
 * survive.
 */
#include "core/drafts.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/platform.h"
#include "core/shortcutfile.h"

#include <system_error>

namespace fs = std::filesystem;

namespace clip {

std::string display_name(const DraftGroup& group)
{
    std::string name;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i) name += ',';
        name += last_component(group[i]);
    }
    return name;
}

std::vector<std::string> names2name(const std::vector<DraftGroup>& groups)
{
    std::vector<std::string> names;
    names.reserve(groups.size());
    for (const auto& g : groups) names.push_back(display_name(g));
    return names;
}

const DraftGroup* find_group(const std::vector<DraftGroup>& groups, const std::string& name)
{
    // The first group with the name wins. The pointer refers into `groups`, so it holds only while
    // that vector lives unchanged.
    for (const auto& g : groups)
        if (display_name(g) == name) return &g;
    return nullptr;
}

std::vector<std::string> rebuild_shortcuts(const fs::path& preview_dir, const std::vector<std::string>& roots)
{
    std::error_code ec;
    // remove_all reports no error for a folder that does not exist, so a first run passes.
    fs::remove_all(preview_dir, ec);
    if (ec)
        throw FileError(preview_dir.string(), "无法删除快捷方式文件夹：" + system_error_text(ec));
    fs::create_directories(preview_dir, ec);
    if (ec)
        throw FileError(preview_dir.string(), "无法建立快捷方式文件夹：" + system_error_text(ec));

    std::vector<std::string> skipped;
    for (const auto& root : roots) {
        fs::directory_iterator it(fs::path(root), ec);
        if (ec) continue;  // a root that is gone or unreadable contributes nothing
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string target = root + platform::kSeparator + name;
            std::error_code dir_ec;
            // With its own error code, a failed check counts as "not a folder" and leaves the
            // listing's `ec` alone.
            if (fs::is_directory(fs::path(target), dir_ec)) {
                try {
                    write_shortcut(preview_dir / (name + ".lnk"), target);
                } catch (const ShortcutError& e) {
                    // One folder that cannot get a shortcut must not hide all the others.
                    skipped.push_back(target + "：" + e.cause());
                }
            }
        }
        // A listing that broke off midway keeps what it found.
        ec.clear();
    }
    return skipped;
}

}  // namespace clip
