#include "host/drafts.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/platform.h"
#include "host/shortcutfile.h"
#include "core/u8path.h"

#include <set>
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
    for (const auto& g : groups)
        if (display_name(g) == name) return &g;
    return nullptr;
}

namespace {

// The root's own folder name, for telling drafts of one name apart.
std::string root_label(const std::string& root)
{
    std::string r = root;
    while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
    std::string label = last_component(r);
    if (label.empty() || (label.size() == 2 && label[1] == ':')) {
        label = r;
        for (auto& c : label)
            if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return label;
}

}  // namespace

std::vector<std::string> rebuild_shortcuts(const fs::path& preview_dir, const std::vector<std::string>& roots)
{
    std::error_code ec;
    platform::remove_tree(from_path(preview_dir), ec);
    if (ec)
        throw FileError(from_path(preview_dir), "无法删除快捷方式文件夹：" + system_error_text(ec));
    fs::create_directories(preview_dir, ec);
    if (ec)
        throw FileError(from_path(preview_dir), "无法建立快捷方式文件夹：" + system_error_text(ec));

    struct Found {
        std::string root, name, target;
    };
    std::vector<Found> found;
    std::set<std::string> seen_roots;
    for (const auto& root : roots) {
        if (!seen_roots.insert(root).second) continue;  // a root listed twice holds the same drafts
        fs::directory_iterator it(to_path(root), ec);
        if (ec) continue;  // a root that is gone or unreadable contributes nothing
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = from_path(it->path().filename());
            const std::string target = root + platform::kSeparator + name;
            std::error_code dir_ec;
            if (fs::is_directory(to_path(target), dir_ec)) found.push_back({root, name, target});
        }
        // A listing that broke off midway keeps what it found.
        ec.clear();
    }

    // The first draft of a name (the root in use comes first) keeps "{name}.lnk";
    // a draft of the same name in a later root gets "{name} ({root's name}).lnk",
    // numbered when that is taken too, so that every draft can be chosen.
    // Names are taken as the file system compares them: on Windows "Trip" and
    // "trip" would be one shortcut file.
    std::set<std::string> taken;
    auto take = [&](const std::string& name) { return taken.insert(platform::file_name_key(name)).second; };
    std::vector<std::string> file_names(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        if (take(found[i].name)) file_names[i] = found[i].name;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!file_names[i].empty()) continue;
        const std::string label = root_label(found[i].root);
        std::string candidate = found[i].name + " (" + label + ")";
        for (int n = 2; !take(candidate); ++n)
            candidate = found[i].name + " (" + label + " " + std::to_string(n) + ")";
        file_names[i] = candidate;
    }

    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < found.size(); ++i) {
        try {
            write_shortcut(preview_dir / to_path(file_names[i] + ".lnk"), found[i].target);
        } catch (const ShortcutError& e) {
            // One folder that cannot get a shortcut must not hide all the others.
            skipped.push_back(found[i].target + "：" + e.cause());
        }
    }
    return skipped;
}

}  // namespace clip
