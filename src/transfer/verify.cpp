#include "transfer/verify.h"

#include "core/fileerror.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "transfer/packagefile.h"
#include "transfer/pieces.h"
#include "transfer/zipunpack.h"
#include "transfer/zipvolumes.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

bool is_file(const fs::path& p)
{
    // symlink_status does not follow links, so a link to a file fails this test, and so does a
    // missing path.
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The top-level entries the import reads: the draft folder, "meta", "config.ini".
std::vector<std::string> package_parts(const fs::path& root)
{
    std::vector<std::string> parts{kMetaName, kConfigName};
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && is_file(it->path() / "draft_content.json"))
            parts.push_back(from_path(it->path().filename()));
    }
    return parts;
}

// The files in pieces of the package at `root`, read as joined: the problems.
void check_joined(const std::string& root, PackageCheck& check)
{
    std::vector<std::string> problems;
    try {
        problems = check_pieces(root + "/" + kMetaName, recorded_pieces(root));
    } catch (const FileError& e) {
        problems.push_back(e.file() + "：" + e.cause());
    }
    for (auto& line : problems) check.problems.push_back(std::move(line));
}

// What the package's config.ini records as cancelled at the pack; nothing
// when it cannot be read (the check names that file then).
std::vector<std::string> recorded_cancelled(const std::string& root)
{
    try {
        return PackageFile::read(root).cancelled();
    } catch (const FileError&) {
        return {};
    }
}

}  // namespace

PackageCheck verify_package(const std::string& package, const std::string& scratch, Reporter& reporter)
{
    const fs::path p = to_path(package);
    std::error_code ec;
    if (has_zip_suffix(package) && is_file(p)) {
        if (is_first_volume(package)) volume_set(package);  // names a volume that is lost or cut short
        if (zip_package_draft(package).empty())
            throw FileError(package, "不是草稿包：根目录应有 config.ini 和一个草稿文件夹");
        std::string unpacked;
        try {
            unpacked = unpack_package(package, scratch, reporter);
        } catch (const UnpackError& e) {
            PackageCheck failed;
            failed.has_manifest = true;
            failed.problems.push_back(e.file() + "：" + e.cause());
            return failed;
        }
        if (unpacked.empty()) throw FileError(package, "解压已取消");
        struct Remove {
            std::string path;
            ~Remove()
            {
                std::error_code rm;
                platform::remove_tree(path, rm);
            }
        } remove{unpacked};
        PackageCheck check = check_package(unpacked, package_parts(to_path(unpacked)));
        check.cancelled = recorded_cancelled(unpacked);
        check_joined(unpacked, check);
        // Named inside the zip, not in the temporary folder that is gone.
        for (auto& line : check.problems)
            if (line.rfind(unpacked, 0) == 0) line = package + ":" + line.substr(unpacked.size());
        return check;
    }
    if (!fs::is_directory(p, ec)) throw FileError(package, "不是文件夹或 .zip 草稿包");
    fs::path root = p;
    // The draft folder inside a package stands for its package.
    if (!is_file(p / kManifestName) && !is_file(p / kConfigName) && is_file(p / "draft_content.json"))
        root = fs::absolute(p, ec).parent_path();
    if (!is_file(root / kConfigName) && !is_file(root / kManifestName))
        throw FileError(package, "不是草稿包：没有 config.ini");
    PackageCheck check = check_package(from_path(root), package_parts(root));
    check.cancelled = recorded_cancelled(from_path(root));
    check_joined(from_path(root), check);
    return check;
}

}  // namespace clip::transfer
