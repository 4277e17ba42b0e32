#include "transfer/importchecks.h"

#include "core/errortext.h"
#include "core/namefold.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "transfer/packagefile.h"
#include "transfer/rewrite.h"

#include <map>
#include <set>

namespace fs = std::filesystem;

namespace clip::transfer {

// The files the rewrite reads: read through a link, they would carry
// whatever the link names into the draft.
void refuse_linked_package_files(const std::string& name, const fs::path& draft)
{
    for (const fs::path& f : {draft.parent_path() / kConfigName, draft / "draft_agency_config.json",
                              draft / "draft_content.json", draft / "draft_meta_info.json"}) {
        if (platform::is_link(from_path(f)))
            throw OperationError(name, from_path(f), "这是一个链接，不会读取它指向的内容");
    }
}

// Only the draft's JSON files differ from the manifest, in size or hash: what
// an older import did when it rewrote the package's draft in place.
namespace {

bool rewritten_in_place(const std::string& name, const std::string& package_root, const std::vector<std::string>& problems)
{
    for (const std::string& line : problems) {
        bool json = false;
        for (const char* f : kDraftJsonFiles) {
            const std::string file = package_root + "/" + name + "/" + f + "：";
            json = json || (line.rfind(file, 0) == 0 && line.find("不符", file.size()) != std::string::npos);
        }
        if (!json) return false;
    }
    return !problems.empty();
}

}  // namespace

// A link anywhere in the package (its meta, or a folder of it, replaced by a
// link to elsewhere, or one deep inside) ends the import before anything is
// written: what it names is no part of the package.
void refuse_links(const std::string& name, const std::string& package_root)
{
    std::vector<std::string> links;
    try {
        links = links_in_package(package_root, {name, kMetaName, kConfigName});
    } catch (const FileError& e) {
        throw OperationError(name, e);
    }
    if (links.empty()) return;
    std::string cause = "草稿包中有链接，不会跟随它读取包外的内容，未导入：";
    for (const auto& l : links) cause += "\n" + l;
    throw OperationError(name, links.front(), cause);
}

// A damaged package ends its draft's import before anything of it is written.
PackageCheck verify_before_import(const std::string& name, const std::string& package_root, const std::string& shown,
                                  RunResult& result)
{
    PackageCheck check;
    try {
        check = check_package(package_root, {name, kMetaName, kConfigName});
    } catch (const FileError& e) {
        throw OperationError(name, e);
    }
    if (!check.has_manifest) {
        // Named as the user chose it: a zip, not the temporary folder it was unpacked to.
        result.skipped.push_back({SkipKind::NoManifest, name, shown});
        return check;
    }
    if (check.problems.empty()) return check;
    std::string cause = rewritten_in_place(name, package_root, check.problems)
                            ? "草稿包中草稿的 JSON 文件与校验清单不符，很可能是早先的一次导入在包里改写了它们"
                              "（旧版本的导入会这样做）。请用打包时的原包重新导入。未导入："
                            : "草稿包已损坏，未导入：";
    for (const auto& line : check.problems) cause += "\n" + line;
    throw OperationError(name, package_root, cause);
}

// The import's own copy of a checked package, against the manifest: what the
// copy read and wrote (hashed on the way) must be what the package listed,
// and every file the manifest lists under `prefix` must have arrived, or the
// copy is not published. `what` says what is then not done.
void check_own_copy(const std::string& name, const PackageCheck& check, const std::string& package_root,
                    CopiedFiles& copied, const std::string& folder, const std::string& prefix, const std::string& what)
{
    const std::vector<ManifestEntry> entries = copied_entries(copied.take(), folder, prefix);
    std::vector<std::string> problems = check_copies(check, package_root, entries);
    std::set<std::string> arrived;
    for (const auto& e : entries) arrived.insert(listed_path(check, e.path));
    for (const auto& [path, listed] : check.listed)
        if (path.rfind(prefix, 0) == 0 && !arrived.count(path))
            problems.push_back(package_root + "/" + path + "：没有复制过来（复制期间从包中消失，或被略过）");
    if (problems.empty()) return;
    std::string cause = "复制所得的文件与校验清单不符（复制期间包被改动，或读取出错），" + what + "：";
    for (const auto& line : problems) cause += "\n" + line;
    throw OperationError(name, package_root, cause);
}

// Files of our copy in `folder` (the package's part `prefix`) that the
// package holds under another Unicode form of their listed name (a package
// re-zipped on a Mac) take the listed name, which the draft's paths use.
void use_listed_names(const PackageCheck& check, const std::string& folder, const std::string& prefix)
{
    for (const auto& [listed, found] : check.found_as) {
        if (listed.rfind(prefix, 0) != 0 || found.rfind(prefix, 0) != 0) continue;
        const fs::path from = to_path(folder + "/" + found.substr(prefix.size()));
        const fs::path to = to_path(folder + "/" + listed.substr(prefix.size()));
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        fs::rename(from, to, ec);
        if (ec) throw FileError(from_path(from), "无法改为校验清单中的名称：" + system_error_text(ec));
        // A folder left empty by the renames goes; one that still holds files stays.
        for (fs::path up = from.parent_path(); up != to_path(folder) && fs::remove(up, ec);) up = up.parent_path();
    }
}

// Two names of one folder in the package's media that the target's file
// system takes for one (NTFS, exFAT) would land in one place, one clip playing
// the other's bytes: refused, naming both, before anything is written.
void refuse_folded_twins(const std::string& name, const fs::path& meta)
{
    std::error_code ec;
    std::map<std::pair<std::string, std::string>, std::string> seen;  // (folder, folded name) -> first path
    fs::recursive_directory_iterator it(meta, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string folder = from_path(it->path().parent_path());
        const std::string file = from_path(it->path());
        const auto [at, fresh] = seen.emplace(std::make_pair(folder, fold_name(from_path(it->path().filename()))), file);
        if (!fresh)
            throw OperationError(name, file,
                                 "素材文件夹所在的文件系统不区分大小写（NTFS、exFAT），" + at->second + " 与 " + file +
                                     " 在那里是同一个名称，一个会覆盖另一个，未导入");
    }
    if (ec) throw OperationError(name, from_path(meta), "无法读取文件夹：" + system_error_text(ec));
}

}  // namespace clip::transfer
