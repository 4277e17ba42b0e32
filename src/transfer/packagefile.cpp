/*
 * Reads and writes the settings file at the root of a package. On the way in, PackageFile::read
 * loads and parses the text once, and its accessors decode the numbered sections when asked,
 * throwing FileError with the file's path for an entry they refuse. On the way out,
 * package_config_text turns the packing result into text and write_package_config puts it on disk.
 * Both directions share one key scheme: entries count from 1 without a gap, because the readers
 * stop at the first number that is absent.
 */
#include "transfer/packagefile.h"

#include "core/errortext.h"
#include "core/filereader.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "transfer/package.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace clip::transfer {

std::string read_package_text(const std::string& file, std::size_t limit)
{
    std::string text;
    const std::error_code ec = read_whole_file(file, limit, text, Links::Refuse);
    // PackageFile::read compares this cause word for word to give its own message, so the two
    // texts must change together.
    if (ec == std::errc::no_such_file_or_directory) throw FileError(file, "文件不存在");
    if (ec == std::errc::file_too_large) throw FileError(file, "文件过大，不像是草稿包自己的文件");
    if (ec) throw FileError(file, "无法读取文件：" + system_error_text(ec));
    return text;
}

// Each part is a name relative to the root and may be a file or a folder. symlink_status looks at
// the entry itself, not its target, so a part that is a link is reported and not walked; one that
// does not exist is passed over.
std::vector<std::string> links_in_package(const std::string& root, const std::vector<std::string>& parts)
{
    std::vector<std::string> links;
    for (const std::string& part : parts) {
        const std::string top = root + "/" + part;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(to_path(top), ec);
        if (fs::is_symlink(st)) links.push_back(top);
        if (!fs::is_directory(st)) continue;
        // By default this iterator does not descend into linked folders, so a link inside the tree
        // is listed but what it points to is not.
        fs::recursive_directory_iterator it(to_path(top), ec), end;
        for (; !ec && it != end; it.increment(ec))
            if (it->is_symlink(ec)) links.push_back(from_path(it->path()));
        // A walk that breaks off throws, so a partial list is not taken for a complete one.
        if (ec) throw FileError(top, "无法读取文件夹：" + system_error_text(ec));
    }
    return links;
}

namespace {

// Inside the media folder: relative, no drive ("C:x" is relative to another
// folder on Windows), no "." or ".." part. A colon further on is a name
// character of an older package made on Linux.
bool inside_meta(const std::string& place)
{
    const bool drive = place.size() >= 2 && place[1] == ':';
    bool inside = !place.empty() && place.front() != '/' && place.front() != '\\' && !drive;
    // Both separators split on every system, so a place gets the same verdict everywhere. The
    // bound is "<=" so that a trailing separator yields a last empty part: "2/a.mp4" gives "2" and
    // "a.mp4" and passes, while "2/" and "a//b" are refused.
    for (std::size_t a = 0, b; inside && a <= place.size(); a = b + 1) {
        b = place.find_first_of("/\\", a);
        if (b == std::string::npos) b = place.size();
        const std::string_view part(place.data() + a, b - a);
        if (part.empty() || part == "." || part == "..") inside = false;
    }
    return inside;
}

}  // namespace

std::uint64_t MediaPieces::size() const
{
    std::uint64_t n = 0;
    for (const auto s : sizes) n += s;
    return n;
}

// The index counts from 0, the number in the name from 1. The padding grows with the count, so
// names sort in piece order: index 0 of 12 ends in ".001", index 4 of 1200 in ".0005". Finding a
// piece again therefore takes the same count it was named with.
std::string piece_name(const std::string& place, std::size_t index, std::size_t count)
{
    const int width = std::max<int>(3, int(std::to_string(count).size()));
    std::string number = std::to_string(index + 1);
    if (int(number.size()) < width) number.insert(0, std::size_t(width) - number.size(), '0');
    return place + "." + number;
}

PackageFile PackageFile::read(const std::string& root)
{
    PackageFile p;
    p.path_ = root + "/" + kConfigName;
    std::string text;
    try {
        text = read_package_text(p.path_);
    } catch (const FileError& e) {
        if (e.cause() == "文件不存在") throw FileError(p.path_, "找不到已打包的配置文件");
        throw;
    }
    try {
        p.doc_.merge_text(text);
    } catch (const SettingsError& e) {
        throw FileError(p.path_, e.what());
    }
    return p;
}

std::vector<MetaPlace> PackageFile::moved_files() const
{
    std::vector<MetaPlace> out;
    for (int i = 1;; ++i) {
        const auto path = doc_.get_path(kMetaFilesSection, "path_" + std::to_string(i));
        const auto place = doc_.get_path(kMetaFilesSection, "place_" + std::to_string(i));
        if (!path && !place) break;
        // An empty path is refused here, an empty place by inside_meta below.
        if (!path || !place || path->empty())
            throw FileError(path_, std::string("[") + kMetaFilesSection + "] 中第 " + std::to_string(i) + " 项不完整");
        if (!inside_meta(*place)) throw FileError(path_, std::string("[") + kMetaFilesSection + "] 中的位置无效：" + *place);
        out.push_back({*path, *place});
    }
    return out;
}

// An empty prefix reads the bare keys "1", "2" and so on. The first absent number ends the list,
// and an absent section gives an empty one.
std::vector<std::string> PackageFile::numbered(const char* section, const std::string& prefix) const
{
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
        auto v = doc_.get_path(section, prefix + std::to_string(i));
        if (!v) break;
        out.push_back(std::move(*v));
    }
    return out;
}

std::vector<MediaPieces> PackageFile::pieces() const
{
    std::vector<MediaPieces> out;
    auto bad = [&](int i, const std::string& why) {
        return FileError(path_, std::string("[") + kPiecesSection + "] 中第 " + std::to_string(i) + " 项" + why);
    };
    for (int i = 1;; ++i) {
        const std::string n = std::to_string(i);
        const auto place = doc_.get(kPiecesSection, "place_" + n);
        const auto sizes = doc_.get(kPiecesSection, "pieces_" + n);
        const auto hash = doc_.get(kPiecesSection, "xxh128_" + n);
        if (!place && !sizes && !hash) break;
        if (!place || !sizes || !hash) throw bad(i, "不完整");
        if (!inside_meta(*place)) throw bad(i, "的位置无效：" + *place);
        MediaPieces m;
        m.place = *place;
        if (!Hash128::from_hex(*hash, m.whole)) throw bad(i, "的校验值无效：" + *hash);
        std::uint64_t total = 0;
        for (std::size_t a = 0, b; a <= sizes->size(); a = b + 1) {
            b = sizes->find(',', a);
            if (b == std::string::npos) b = sizes->size();
            const std::string part = sizes->substr(a, b - a);
            // Nineteen digits at most keep std::stoull in range, since the 64-bit maximum has
            // twenty. A stray comma shows up as an empty part.
            if (part.empty() || part.size() > 19 || part.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(part) == 0)
                throw bad(i, "的分段大小无效：" + *sizes);
            m.sizes.push_back(std::stoull(part));
            // An unsigned sum that wraps comes out smaller than before: two sizes of
            // 9999999999999999999 are each valid, but their sum is refused here. For entries read
            // this way MediaPieces::size() cannot overflow.
            if (total + m.sizes.back() < total) throw bad(i, "的分段大小无效：" + *sizes);
            total += m.sizes.back();
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> PackageFile::missing() const { return numbered(kMissingMediaSection); }
std::vector<std::string> PackageFile::cancelled() const { return numbered(kCancelledSection); }

// Missing media come first, then the other kinds in this fixed order. The prefixes are the names
// from recorded_kind_key plus "_"; a kind added there is not read back until it is added here too.
std::vector<std::string> PackageFile::left_out() const
{
    std::vector<std::string> out = missing();
    for (const char* kind : {"link_", "not_file_", "bad_name_"})
        for (auto& p : numbered(kMissingMediaSection, kind)) out.push_back(std::move(p));
    return out;
}

std::vector<std::string> PackageFile::media_files() const
{
    const auto joined = doc_.get_path("paths", "meta_path");
    if (!joined) return {};
    std::vector<std::string> files = split_list(*joined);
    for (const MetaPlace& m : moved_files()) {
        // A path that itself contains the list's separator comes out of split_list as several
        // fragments. Its whole form stands in moved_files(), so the matching run of fragments is
        // taken out and not returned as files of their own.
        const std::vector<std::string> pieces = split_list(m.source);
        if (pieces.size() < 2) continue;
        const auto at = std::search(files.begin(), files.end(), pieces.begin(), pieces.end());
        if (at != files.end()) files.erase(at, at + std::ptrdiff_t(pieces.size()));
    }
    return files;
}

namespace {

// Null means the entry gets a bare number as its key, the form missing() reads.
const char* recorded_kind_key(SkipKind kind)
{
    switch (kind) {
    case SkipKind::Link: return "link";
    case SkipKind::NotAFile: return "not_file";
    case SkipKind::BadName: return "bad_name";
    case SkipKind::MissingMedia:
    case SkipKind::DanglingPath:
    case SkipKind::NoManifest: break;
    }
    return nullptr;
}

// The settings file keeps no line break in a value.
std::string one_line_value(const std::string& path)
{
    std::string v;
    for (char c : path) {
        if (c == '\n') v += "\\n";
        else if (c == '\r') v += "\\r";
        else v += c;
    }
    return v;
}

// A folder that the joined list would split apart ("D:/a,/b" holds ",/")
// is not carried by meta_path_simp, where its pieces could rewrite other
// paths: its files are recorded one by one instead.
bool carried(const std::string& folder) { return split_list(folder).size() == 1; }

// A file is covered either by its folder in meta_path_simp or by its own path and place entry. The
// folder list is touched only if the settings already have one.
void record_places(Settings& doc, const std::vector<MetaPlace>& places, const std::vector<std::string>& fonts)
{
    // A font is named by its own path: its folder (a fonts folder of the
    // system or the user) holds no other file of the draft.
    auto is_font = [&](const std::string& path) { return std::find(fonts.begin(), fonts.end(), path) != fonts.end(); };
    if (const auto folders = doc.get_path("paths", "meta_path_simp")) {
        std::vector<std::string> kept;
        for (const auto& place : places) {
            const std::string folder = media_folder_of(place.source);
            if (is_font(place.source)) continue;
            if (carried(folder) && std::find(kept.begin(), kept.end(), folder) == kept.end()) kept.push_back(folder);
        }
        // The snapshot's list stays as it is when nothing had to go.
        if (kept.size() != split_list(*folders).size()) doc.set("paths", "meta_path_simp", join_list(kept));
    }
    // Cleared first, or higher numbers left from a longer earlier list would be read on after the
    // new ones.
    doc.remove_section(kMetaFilesSection);
    int i = 0;
    for (const auto& place : places) {
        // Skips what the folder alone can tell: "D:/v/a.mp4" stored as "a.mp4" needs no entry,
        // while "E:/w/a.mp4" stored as "2/a.mp4" does. The counter moves only for recorded files,
        // which keeps the numbers without a gap.
        if (place.relative == media_name_of(place.source) && carried(media_folder_of(place.source)) &&
            !is_font(place.source))
            continue;
        ++i;
        doc.set(kMetaFilesSection, "path_" + std::to_string(i), place.source);
        doc.set(kMetaFilesSection, "place_" + std::to_string(i), place.relative);
    }
}

}  // namespace

// The settings come by value, so the caller's copy stays unchanged. Each section is removed before
// it is filled, leaving nothing from an earlier packing.
std::string package_config_text(Settings doc, const std::vector<MetaPlace>& places,
                                const std::vector<Skipped>& left_out, const std::vector<std::string>& fonts,
                                const std::vector<std::string>& cancelled, const std::vector<MediaPieces>& pieces)
{
    record_places(doc, places, fonts);
    doc.remove_section(kMissingMediaSection);
    // Each key prefix has its own count: a link, a missing file and another link become "link_1",
    // "1" and "link_2".
    std::unordered_map<std::string, int> counts;
    for (const auto& s : left_out) {
        const char* kind = recorded_kind_key(s.kind);
        const std::string key = kind ? std::string(kind) + "_" : std::string();
        doc.set(kMissingMediaSection, key + std::to_string(++counts[key]), one_line_value(s.path));
    }
    doc.remove_section(kCancelledSection);
    for (std::size_t i = 0; i < cancelled.size(); ++i)
        doc.set(kCancelledSection, std::to_string(i + 1), one_line_value(cancelled[i]));
    doc.remove_section(kPiecesSection);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        std::string sizes;
        // Sizes of 100, 100 and 40 become "100,100,40". An entry without sizes would be refused by
        // pieces() when read back.
        for (const auto s : pieces[i].sizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(s);
        doc.set(kPiecesSection, "place_" + n, pieces[i].place);
        doc.set(kPiecesSection, "pieces_" + n, sizes);
        doc.set(kPiecesSection, "xxh128_" + n, pieces[i].whole.hex());
    }
    return doc.to_text(platform::kLineEnd);
}

// The folder is created if needed before the file is written. A failure of either step surfaces as
// an OperationError that names the draft and the target.
void write_package_config(const std::string& draft, const std::string& pkg, const std::string& text)
{
    const std::string target = pkg + "/" + kConfigName;
    try {
        fs::create_directories(to_path(pkg));
        platform::write_file_atomic(target, text, platform::FileFlush::WithRun);
    } catch (const std::exception& e) {
        throw OperationError(draft, target, cause_text(e));
    }
}

}  // namespace clip::transfer
