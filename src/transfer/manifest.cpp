/*
 * Records the files of a package, with sizes and XXH3-128 hashes, in two text lists at its root,
 * and later holds a package or a copy of it against them. On the way out, write_manifest gathers
 * entries, hashing what no copy has hashed yet, and ManifestBuilder turns them into both texts. On
 * the way in, check_package yields a PackageCheck, which check_copies and listed_path then use to
 * judge files copied from that package. Differences between files and lists are collected as lines
 * of text, while a list that cannot be read or parsed throws FileError. Paths are relative to the
 * package root and use '/' on every platform.
 */
#include "transfer/manifest.h"

#include "core/errortext.h"
#include "core/namefold.h"
#include "core/fileerror.h"
#include "core/filereader.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/u8path.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <atomic>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

// Folds ASCII letters only. The bytes of a multi-byte UTF-8 character are all outside 'A' to 'Z',
// so they pass through unchanged.
std::string fold_case(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A line holds any name but a line break; xxh128sum reads a backslash in a
// name as it stands.
void check_line_name(const std::string& root, const std::string& path)
{
    // CR is refused along with LF because split_lines drops one CR at the end of a line: a name
    // that ended in CR would come back shorter than it was written.
    if (path.find_first_of("\r\n") != std::string::npos)
        throw FileError(root + "/" + path, "文件名含换行符，无法记入校验清单");
}

// A line is a hash or a size and a path, some 150 bytes: 64 MiB lists some
// 400000 files, far more than a draft's package holds.
constexpr std::size_t kListLimit = std::size_t(64) << 20;

// A list of the package's own, never read through a link (as nothing in the
// package is), nor from a pipe or a device put in its place.
std::string read_text(const std::string& file)
{
    std::string text;
    const std::error_code ec = read_whole_file(file, kListLimit, text, Links::Refuse);
    if (ec == std::errc::file_too_large) throw FileError(file, "校验清单过大（超过 64 MiB），不是草稿包的清单");
    if (ec) throw FileError(file, "无法读取校验清单：" + system_error_text(ec));
    return text;
}

// "<field>  <path>" lines; a line break may have become CR LF on the way.
std::vector<std::pair<std::string, std::string>> split_lines(const std::string& file, const std::string& text)
{
    // Strict, since a check rests on the result: a line without a gap, or with nothing before or
    // after it, throws. Blank lines are skipped but still counted, so the number in the message is
    // the line's place in the file.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0, number = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The first double space ends the field, so a name may hold double spaces or begin with a
        // space: "12   a" gives the field "12" and the path " a".
        const std::size_t gap = line.find("  ");
        if (gap == std::string::npos || gap == 0 || gap + 2 >= line.size())
            throw FileError(file, "校验清单第 " + std::to_string(number) + " 行格式不对");
        out.emplace_back(line.substr(0, gap), line.substr(gap + 2));
    }
    return out;
}

}  // namespace

// The lenient counterpart of split_lines: path to field, with lines that do not fit passed over
// and the last line winning for a repeated path. Neither the field nor the path is validated, so a
// path from here has not been shown to stay inside the package.
std::map<std::string, std::string> manifest_fields(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t gap = line.find("  ");
        if (gap != std::string::npos && gap > 0) out[line.substr(gap + 2)] = line.substr(0, gap);
    }
    return out;
}

namespace {

// A listed path must stay inside the package.
bool safe_relative(const std::string& path)
{
    // A colon after a letter would be a drive; on Windows any colon names a
    // stream. Elsewhere "5:30 trip" is an ordinary name.
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    const bool stream = platform::kSeparator == '\\' && path.find(':') != std::string::npos;
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos || drive || stream)
        return false;
    // Each part between slashes is looked at on its own. The loop runs while start <= size so that
    // a trailing slash yields one last empty part: "a/" is refused just as "a//b" and "a/../b"
    // are, while "a/..b" passes.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string size_text(std::uint64_t n) { return std::to_string(n) + " 字节"; }

}  // namespace

// Takes entries in any order, as files() sorts them. Duplicate paths are not merged: each would
// get its own line.
void ManifestBuilder::add(ManifestEntry entry) { entries_.push_back(std::move(entry)); }

// Returns the names and texts of both lists, sizes first. Sorting by path makes the texts depend
// only on the entries, not on the order they were added in. A 12-byte file "d/a.json" gives "12
// d/a.json" in the sizes and its hash before the same path in the manifest.
std::vector<std::pair<std::string, std::string>> ManifestBuilder::files() const
{
    std::vector<const ManifestEntry*> sorted;
    for (const auto& e : entries_) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->path < b->path; });
    std::string sizes, hashes;
    for (const auto* e : sorted) {
        check_line_name(".", e->path);
        sizes += std::to_string(e->size) + "  " + e->path + "\n";
    }
    // The sizes file is checked by its hash like every other file.
    std::vector<const ManifestEntry*> listed = sorted;
    // The hash can only be taken once the sizes text is complete, which is why the sizes list has
    // no line for itself. The manifest has none for itself either, since it cannot contain its own
    // hash.
    const ManifestEntry own{kSizesName, sizes.size(), hash_bytes(sizes.data(), sizes.size())};
    // Inserted at its sorted place, so the manifest stays ordered by path without a second sort.
    listed.insert(std::upper_bound(listed.begin(), listed.end(), &own,
                                   [](auto* a, auto* b) { return a->path < b->path; }),
                  &own);
    for (const auto* e : listed) hashes += e->hash.hex() + "  " + e->path + "\n";
    return {{kSizesName, std::move(sizes)}, {kManifestName, std::move(hashes)}};
}

// Hashes on up to four threads, the caller's included. Results stand in the order of `relative`
// whichever thread made them, which check_hashes relies on to pair them with its own list. It is
// all or nothing: one unreadable file throws and no entries are returned.
std::vector<ManifestEntry> hash_files(const std::string& root, const std::vector<std::string>& relative)
{
    std::vector<ManifestEntry> out(relative.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        // The shared counter hands each index to one thread, so the threads write to different
        // slots of `out`, sized beforehand, and need no lock for it.
        for (std::size_t i; (i = next++) < relative.size();) {
            try {
                const std::string file = root + "/" + relative[i];
                std::error_code ec;
                const auto size = fs::file_size(to_path(file), ec);
                if (ec) throw FileError(file, "无法读取文件：" + system_error_text(ec));
                out[i] = {relative[i], size, hash_file(file)};
            } catch (...) {
                // An exception that left a helper thread would end the process, so it is kept for
                // the caller. The first one wins, and moving the counter to the end stops further
                // files from being started; those already being hashed are finished.
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next = relative.size();
            }
        }
    };
    const unsigned n = std::clamp<unsigned>(platform::usable_cores(), 1, 4);
    std::vector<std::thread> helpers;
    // Counting from 1 leaves a share for the calling thread, and no more threads start than there
    // are files: two files on four cores make one helper.
    for (unsigned i = 1; i < n && i < relative.size(); ++i) helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
    // Read without the lock, which is fine only because all helpers have been joined.
    if (failure) std::rethrow_exception(failure);
    return out;
}

namespace {
// One switch for the whole process, on until changed. write_manifest and check_package do not
// consult it, so a caller that wants it respected has to ask manifest_used itself.
std::atomic<bool> g_used{true};
}  // namespace

void set_manifest_used(bool used) { g_used = used; }
bool manifest_used() { return g_used; }

bool is_manifest_name(const std::string& name)
{
    // Only the argument is folded, so the two constants must be lower case themselves for a match.
    const std::string n = fold_case(name);
    return n == kManifestName || n == kSizesName;
}

std::vector<std::string> files_under(const std::string& root, bool skip_manifest)
{
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path base = to_path(root);
    fs::recursive_directory_iterator it(base, ec), end;
    if (ec) throw FileError(root, "无法读取文件夹：" + system_error_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec) throw FileError(root, "无法读取文件夹：" + system_error_text(ec));
        const fs::file_status st = it->symlink_status(ec);
        // Links, folders, pipes and devices are left out. A link to a folder is not entered
        // either, as the iterator does not follow links by default.
        if (!fs::is_regular_file(st)) continue;
        std::string rel = from_path(it->path().lexically_relative(base));
        if constexpr (platform::kSeparator == '\\') std::replace(rel.begin(), rel.end(), '\\', '/');
        // Only the lists at the root itself are skipped. A file of the same name deeper down is
        // ordinary content and is listed.
        if (skip_manifest && it.depth() == 0 && is_manifest_name(rel)) continue;
        out.push_back(std::move(rel));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What is on the disk decides what gets listed: a known entry whose file is gone is dropped, and a
// file without a known entry is read and hashed. Known paths must be spelled as files_under spells
// them, relative and with '/', or the file is hashed again.
void write_manifest(const std::string& root, std::vector<ManifestEntry> known)
{
    // Points into `known`, which must therefore not grow or shrink while the map is in use.
    std::unordered_map<std::string, ManifestEntry*> hashed;
    for (auto& e : known) hashed.emplace(e.path, &e);
    ManifestBuilder builder;
    std::vector<std::string> unread;
    for (auto& rel : files_under(root)) {
        const auto it = hashed.find(rel);
        if (it != hashed.end()) builder.add(std::move(*it->second));
        else unread.push_back(std::move(rel));
    }
    for (auto& e : hash_files(root, unread)) builder.add(std::move(e));
    // The manifest is written last. A package counts as having one by that file alone, so a
    // failure on the sizes list in a fresh package leaves it without a manifest, not with half of
    // one.
    for (const auto& [name, text] : builder.files()) {
        try {
            platform::write_file_atomic(root + "/" + name, text, platform::FileFlush::WithRun);
        } catch (const FileError&) {
            throw;
        } catch (const std::exception& e) {
            // Other exceptions may not say which file they concern, so they are turned into a
            // FileError that does.
            throw FileError(root + "/" + name, cause_text(e));
        }
    }
}

std::vector<ManifestEntry> copied_entries(std::vector<CopiedFiles::File> files, const std::string& folder,
                                          const std::string& prefix)
{
    // The copy names its targets in their absolute form.
    const std::string base = make_absolute(folder);
    std::vector<ManifestEntry> out;
    out.reserve(files.size());
    for (auto& f : files) {
        // Keeps only files strictly inside the folder. The separator test tells siblings apart:
        // with the base "/t/out", "/t/out/a.mp4" is kept while "/t/outer/a.mp4" has 'e' in that
        // place and is dropped.
        if (f.path.size() <= base.size() + 1 || f.path.compare(0, base.size(), base) != 0 ||
            !is_path_separator(f.path[base.size()]))
            continue;
        std::string rel = f.path.substr(base.size() + 1);
        if constexpr (platform::kSeparator == '\\') std::replace(rel.begin(), rel.end(), '\\', '/');
        // The prefix is joined as it stands and must bring its own '/': "d/" and "media/a.mp4"
        // give "d/media/a.mp4", the form the manifest uses.
        out.push_back({prefix + rel, f.size, f.hash});
    }
    return out;
}

// The reverse of found_as, which holds only files found under another Unicode form of their name.
// A path not in there is returned unchanged, whether it is listed or not.
std::string listed_path(const PackageCheck& check, const std::string& path)
{
    for (const auto& [listed, found] : check.found_as)
        if (found == path) return listed;
    return path;
}

// Compares what was copied with what was listed, without touching the disk. Each file gets one
// line at most, the size being compared before the hash. A listed file that never arrived goes
// unnoticed here, so the caller must look for those. Without a manifest there is nothing to
// compare and the result is empty.
std::vector<std::string> check_copies(const PackageCheck& check, const std::string& root,
                                      const std::vector<ManifestEntry>& copied)
{
    std::vector<std::string> problems;
    if (!check.has_manifest) return problems;
    for (const auto& e : copied) {
        const std::string file = root + "/" + e.path;
        const auto it = check.listed.find(listed_path(check, e.path));
        if (it == check.listed.end()) {
            problems.push_back(file + "：校验清单中没有这个文件（多出的文件）");
            continue;
        }
        const auto& [size, hash] = it->second;
        if (size && *size != e.size) {
            problems.push_back(file + "：复制所得的大小不符，应为 " + size_text(*size) + "，实为 " + size_text(e.size));
            continue;
        }
        if (hash != e.hash)
            problems.push_back(file + "：复制所得的校验值不符，应为 XXH3-128 " + hash.hex() + "，实为 " + e.hash.hex());
    }
    return problems;
}

namespace {

// One check of a package against its manifest, in steps: what is listed,
// what is there, the sizes, then the hashes.
class PackageChecker {
public:
    // Both arguments are kept by reference and must outlive the checker.
    PackageChecker(const std::string& root, const std::vector<std::string>& also) : root_(root), also_(also) {}

    // The order matters: look_at_parts needs the listed paths, check_presence settles the names on
    // the disk that the size and hash steps open, and name_extras needs to know which of them were
    // taken. The result is moved out, so a checker runs once.
    PackageCheck run()
    {
        const std::string manifest = root_ + "/" + kManifestName;
        std::error_code ec;
        // Asks about the entry itself, not a link's target. A manifest replaced by a dangling link
        // thus still counts as present and goes on to read_text, instead of passing for a package
        // without one.
        if (!fs::exists(fs::symlink_status(to_path(manifest), ec))) return std::move(result_);
        result_.has_manifest = true;
        read_listed(manifest);
        look_at_parts();
        const std::vector<std::string> sized = check_sizes(check_presence());
        check_hashes(sized);
        name_extras();
        return std::move(result_);
    }

private:
    std::string shown(const std::string& rel) const { return root_ + "/" + rel; }
    void problem(std::string line) { result_.problems.push_back(std::move(line)); }

    void read_listed(const std::string& manifest)
    {
        for (const auto& [hex, path] : split_lines(manifest, read_text(manifest))) {
            Hash128 h;
            // Checked before any path is joined to the root, since later steps open the listed
            // files. One bad line ends the whole check.
            if (!Hash128::from_hex(hex, h) || !safe_relative(path))
                throw FileError(manifest, "校验清单中有无法识别的行：" + hex + "  " + path);
            hashes_[path] = h;
        }
        sizes_listed_ = hashes_.count(kSizesName) != 0;
    }

    // The files present where the reader looks, and every link there: a
    // link is never followed, and a package holds none.
    void look_at_parts()
    {
        // `also` adds parts the package should have even if no line mentions them, so that stray
        // files there are found. From "d/media/x.mp4" the part is "d". Other entries at the root
        // are not looked at, and so are not reported as extra.
        std::set<std::string> tops(also_.begin(), also_.end());
        for (const auto& [path, h] : hashes_) tops.insert(path.substr(0, path.find('/')));
        for (const auto& top : tops) {
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(to_path(shown(top)), ec);
            if (fs::is_symlink(st)) links_.insert(top);
            else if (fs::is_regular_file(st)) present_.insert(top);
            else if (fs::is_directory(st)) walk(top);
        }
        present_.insert(kSizesName);  // its presence is checked like any listed file
        for (const auto& link : links_) problem(shown(link) + "：这是一个链接，草稿包中不应有链接，不会读取它指向的内容");
    }

    void walk(const std::string& top)
    {
        const fs::path base = to_path(shown(top));
        std::error_code ec;
        fs::recursive_directory_iterator it(base, ec), end;
        if (ec) throw FileError(shown(top), "无法读取文件夹：" + system_error_text(ec));
        for (; it != end; it.increment(ec)) {
            if (ec) throw FileError(shown(top), "无法读取文件夹：" + system_error_text(ec));
            const fs::file_status st = it->symlink_status(ec);
            std::string rel = from_path(it->path().lexically_relative(base));
            if constexpr (platform::kSeparator == '\\') std::replace(rel.begin(), rel.end(), '\\', '/');
            // Folders and special files are not recorded. A listed path that turns out to be one
            // is named by check_presence.
            if (fs::is_symlink(st)) links_.insert(top + "/" + rel);
            else if (fs::is_regular_file(st)) present_.insert(top + "/" + rel);
        }
    }

    // At or below one of the links found.
    bool behind_link(const std::string& path) const
    {
        // Tries the path, then each folder above it: "a/b/c", "a/b", "a". A listed file below a
        // linked folder is thus recognised although the walk never went in.
        for (std::size_t cut = path.size();; cut = path.rfind('/', cut - 1)) {
            if (links_.count(path.substr(0, cut))) return true;
            if (cut == 0 || cut == std::string::npos) return false;
        }
    }

    // Where a listed file is on the disk: under its own name, or else under
    // the one name there that has the same NFC form.
    std::string on_disk(const std::string& path)
    {
        if (present_.count(path) || links_.count(path)) return path;
        // Built at the first name not found as listed. Only unlisted files are candidates, so one
        // that is listed in its own right never stands in for another. A name with "é" as one
        // character matches the same name with "e" and a combining accent, as both have one NFC
        // form.
        if (by_nfc_.empty())
            for (const auto& p : present_)
                if (!hashes_.count(p)) by_nfc_.emplace(nfc(p), p);
        const auto it = by_nfc_.find(nfc(path));
        if (it == by_nfc_.end() || hashes_.count(it->second)) return path;
        // Recorded for later steps: disk_path opens the file by this name, listed_path maps it
        // back, and `taken_` keeps name_extras from calling it an extra.
        result_.found_as[path] = it->second;
        taken_.insert(it->second);
        return it->second;
    }
    // Complete only after check_presence, which fills found_as by way of on_disk.
    std::string disk_path(const std::string& path) const
    {
        const auto it = result_.found_as.find(path);
        return it == result_.found_as.end() ? path : it->second;
    }

    // A listed file that is missing or no plain file is named without reading it.
    std::vector<std::string> check_presence()
    {
        // Holds listed names, not those on the disk, so the later steps can look them up in the
        // lists.
        std::vector<std::string> to_hash;
        for (const auto& [path, expected] : hashes_) {
            if (behind_link(path)) continue;  // named with its link
            const std::string file = shown(on_disk(path));
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(to_path(file), ec);
            if (!fs::exists(st)) problem(file + "：文件缺失，应有 XXH3-128 " + expected.hex());
            else if (!fs::is_regular_file(st))
                problem(file + "：不是普通文件（链接或文件夹），应为 XXH3-128 " + expected.hex() + " 的文件");
            else to_hash.push_back(path);
        }
        return to_hash;
    }

    // The sizes first: a short file is named without reading it.
    std::vector<std::string> check_sizes(const std::vector<std::string>& to_hash)
    {
        const std::string sizes_file = shown(kSizesName);
        // Without a sizes list, or with one that is missing or no plain file, files go on to be
        // compared by hash alone.
        if (sizes_listed_ && std::find(to_hash.begin(), to_hash.end(), kSizesName) != to_hash.end()) {
            for (const auto& [size, path] : split_lines(sizes_file, read_text(sizes_file))) {
                std::uint64_t n = 0;
                const auto [end, err] = std::from_chars(size.data(), size.data() + size.size(), n);
                // The whole field must be digits that fit 64 bits: "12x" stops early, "-1" does
                // not parse and a number too large sets an error. Each of them ends the check.
                if (size.empty() || err != std::errc() || end != size.data() + size.size())
                    throw FileError(sizes_file, "文件大小清单中有无法识别的行：" + size + "  " + path);
                sizes_[path] = n;
            }
        }
        std::vector<std::string> sized;
        for (const auto& path : to_hash) {
            const auto want = sizes_.find(path);
            std::error_code ec;
            const std::string file = shown(disk_path(path));
            const auto found = fs::file_size(to_path(file), ec);
            if (ec) problem(file + "：无法读取：" + system_error_text(ec));
            else if (want != sizes_.end() && want->second != found)
                problem(file + "：大小不符，应为 " + size_text(want->second) + "，实为 " + size_text(found));
            else sized.push_back(path);
        }
        // Takes in every listed file, also those with problems, so that callers can look for files
        // that did not arrive. The size stays empty where none was listed, as for the sizes list
        // itself.
        for (const auto& [path, h] : hashes_) {
            const auto size = sizes_.find(path);
            result_.listed[path] = {size != sizes_.end() ? std::optional<std::uint64_t>(size->second) : std::nullopt, h};
        }
        return sized;
    }

    void check_hashes(const std::vector<std::string>& sized)
    {
        std::vector<std::string> files;
        for (const auto& path : sized) files.push_back(disk_path(path));
        std::vector<ManifestEntry> got;
        try {
            got = hash_files(root_, files);
        } catch (const FileError& e) {
            // One unreadable file leaves `got` empty, so the loop below does nothing: that file is
            // named and no hashes are compared in this check.
            problem(e.file() + "：" + e.cause());
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Hash128& want = hashes_.at(sized[i]);
            if (got[i].hash != want)
                problem(shown(got[i].path) + "：校验值不符，应为 XXH3-128 " + want.hex() + "，实为 " + got[i].hash.hex());
        }
    }

    void name_extras()
    {
        for (const auto& path : present_) {
            // look_at_parts marks the sizes list present whether it exists or not, so without a
            // line of its own it must not be reported as an extra.
            if (path == kSizesName && !sizes_listed_) continue;
            if (!hashes_.count(path) && !taken_.count(path))
                problem(shown(path) + "：校验清单中没有这个文件（多出的文件）");
        }
    }

    const std::string& root_;
    const std::vector<std::string>& also_;
    PackageCheck result_;
    std::map<std::string, Hash128> hashes_;
    std::map<std::string, std::uint64_t> sizes_;
    bool sizes_listed_ = false;
    std::set<std::string> present_, links_;
    std::map<std::string, std::string> by_nfc_;  // NFC form -> an unlisted path present
    std::set<std::string> taken_;                // present paths that stand for a listed one
};

}  // namespace

PackageCheck check_package(const std::string& root, const std::vector<std::string>& also)
{
    return PackageChecker(root, also).run();
}

}  // namespace clip::transfer
