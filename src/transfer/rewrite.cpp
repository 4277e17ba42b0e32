#include "transfer/rewrite.h"

#include "core/errortext.h"
#include "core/filereader.h"
#include "host/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/u8path.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

std::string forward_slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

std::string normal_form(const std::string& path)
{
    const std::string p = forward_slashes(path);
    std::string prefix;  // "/", "C:/" or "C:"
    std::size_t i = 0;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        prefix = p.substr(0, 2);
        i = 2;
    }
    if (i < p.size() && p[i] == '/') prefix += '/';

    std::string rest;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string_view part(p.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (!rest.empty()) rest += '/';
            rest += part;
        }
        i = j;
    }
    if (prefix.empty() && rest.empty()) return path.empty() ? std::string() : std::string(".");
    // A relative path whose first part looks like a drive ("./C:x") keeps its "./",
    // or the next normalisation would read that part as a drive.
    if (prefix.empty() && rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0])))
        return "./" + rest;
    return prefix + rest;
}

void rewrite_in_place(std::string& text, const std::vector<RewriteKey>& keys)
{
    std::string out;
    if (PathRewriter(keys).rewrite(text, out)) text.swap(out);
}

std::string rewrite_text(std::string_view text, const std::vector<RewriteKey>& keys)
{
    std::string out;
    if (!PathRewriter(keys).rewrite(text, out)) out.assign(text);
    return out;
}

namespace {

constexpr std::size_t kPart = std::size_t(1) << 20;

// The bytes of `text` that end in a whole UTF-8 character (a character cut
// at the end of a part waits for the next part).
std::size_t whole_characters(const char* text, std::size_t size)
{
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return len > back ? size - back : size;
    }
    return size;
}

// One JSON file read in parts through a small buffer, so that neither the
// text nor its rewritten form is ever whole in memory: line breaks read as
// line feeds, UTF-8 checked, paths rewritten.
class TextPass {
public:
    TextPass(const std::string& file, const PathRewriter& rewriter) : file_(file), rewriter_(rewriter)
    {
        if (const std::error_code ec = in_.open(file))
            throw FileError(file, "无法读取文件：" + system_error_text(ec));
        raw_.resize(kCut + kPart);
    }

    // Appends the next part of the rewritten text to `out`, with the
    // system's line ends, or without `out` only looks for a change; false at
    // the end of the text.
    bool next(std::string* out)
    {
        const std::size_t from = out ? out->size() : 0;
        const bool more = next_with_line_feeds(out);
        if (out && platform::kLineEnd != "\n") {
            const std::size_t feeds = std::size_t(std::count(out->begin() + std::ptrdiff_t(from), out->end(), '\n'));
            if (feeds) {
                std::string part;
                part.reserve(out->size() - from + feeds * (platform::kLineEnd.size() - 1));
                for (auto it = out->begin() + std::ptrdiff_t(from); it != out->end(); ++it) {
                    if (*it == '\n') part += platform::kLineEnd;
                    else part += *it;
                }
                out->replace(from, std::string::npos, part);
            }
        }
        return more;
    }

    bool changed() const { return changed_; }

private:
    bool next_with_line_feeds(std::string* out)
    {
        if (ended_) return false;
        std::error_code ec;
        const std::size_t got = in_.read(raw_.data() + kCut, kPart, ec);
        if (ec) throw FileError(file_, "无法读取文件：" + system_error_text(ec));
        const bool last = got == 0;
        if (last) in_.close();  // before the new file takes its name
        check_utf8(got, last);
        if (!out && changed_) {  // only the check is left
            ended_ = last;
            return !last;
        }
        add_text(got, last);
        // Matches near the end wait for the text that follows them.
        const std::size_t keep = last ? 0 : rewriter_.lookahead();
        if (text_.size() > start_ + keep) {
            bool changed = false;
            start_ = rewriter_.rewrite_part(text_, start_, text_.size() - keep, out, changed, before_);
            changed_ = changed_ || changed;
            if (!out && changed_) {
                text_.clear();
                start_ = 0;
            }
        }
        if (last) {
            if (out && start_ < text_.size()) out->append(text_, start_);
            ended_ = true;
            return out != nullptr;
        }
        // One byte stays before the next start: a match looks at it.
        if (start_ > 1) {
            text_.erase(0, start_ - 1);
            start_ = 1;
        }
        return true;
    }

    // The new bytes are checked where they were read; a character cut at the
    // end of the last part was copied in front of them.
    void check_utf8(std::size_t got, bool last)
    {
        const char* begin = raw_.data() + kCut - cut_;
        const std::size_t size = cut_ + got;
        const std::size_t whole = last ? size : whole_characters(begin, size);
        if (!simdjson::validate_utf8(begin, whole)) throw FileError(file_, "不是有效的 UTF-8 文本");
        cut_ = size - whole;
        std::memmove(raw_.data() + kCut - cut_, begin + whole, cut_);
    }

    // CR LF becomes LF; a CR at the end of a part waits to see what follows.
    // The file changes where its line ends are not the system's.
    void add_text(std::size_t got, bool last)
    {
        const char* p = raw_.data() + kCut;
        const char* const end = p + got;
        if (crlf_ && !changed_) {
            for (const char* lf = p; (lf = static_cast<const char*>(std::memchr(lf, '\n', std::size_t(end - lf))));
                 ++lf) {
                if ((lf == p ? last_raw_ : lf[-1]) != '\r') {
                    changed_ = true;
                    break;
                }
            }
        }
        if (got) last_raw_ = end[-1];
        if (cr_pending_ && p != end) {
            cr_pending_ = false;
            if (*p == '\n') changed_ = changed_ || !crlf_;
            else text_ += '\r';
        }
        while (p != end) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)));
            if (!cr) {
                text_.append(p, end);
                break;
            }
            text_.append(p, cr);
            if (cr + 1 == end) {
                cr_pending_ = true;
            } else if (cr[1] == '\n') {
                changed_ = changed_ || !crlf_;
            } else {
                text_ += '\r';
            }
            p = cr + 1;
        }
        if (last && cr_pending_) {
            text_ += '\r';
            cr_pending_ = false;
        }
    }

    const std::string& file_;
    const PathRewriter& rewriter_;
    FileReader in_;
    static constexpr std::size_t kCut = 4;  // room for a cut character before the part
    std::string raw_, text_;
    std::size_t cut_ = 0, start_ = 0;
    bool cr_pending_ = false, changed_ = false, ended_ = false;
    PathRewriter::Before before_ = PathRewriter::Before::Byte;
    const bool crlf_ = platform::kLineEnd == "\r\n";
    char last_raw_ = 0;
};

// What the package lacks: what the pack left out (missing at the pack, a
// link, not a file) and the media whose copy was cancelled.
std::vector<std::string> lacking_of(const PackageFile& package)
{
    std::vector<std::string> paths = package.left_out();
    for (auto& p : package.cancelled()) paths.push_back(std::move(p));
    return paths;
}

using PathSet = std::unordered_set<std::string>;

// Each packed file mapped to its place under `media`, one by one: the files
// placed away from meta/<name> as [meta_files] records them, then those of
// the media files list at meta/<name>. `covered` receives their folders.
// Only files are moved: a folder key would take along every other path under
// that folder (the draft itself when a clip lies directly in it, a font
// beside a clip) into the media folder, where nothing else is, and a folder
// equal to an editor folder would lose to that folder's key.
std::vector<RewriteKey> packed_file_keys(const PackageFile& package, const std::string& media, const PathSet& lacking,
                                         PathSet& covered)
{
    std::vector<RewriteKey> keys;
    PathSet moved, keyed;
    for (const MetaPlace& m : package.moved_files()) {
        moved.insert(m.source);
        covered.insert(media_folder_of(m.source));
        if (!lacking.count(m.source)) keys.push_back({{m.source}, normal_form(media + "/" + m.relative)});
    }
    for (const std::string& f : package.media_files()) {
        if (f.empty() || moved.count(f)) continue;
        covered.insert(media_folder_of(f));
        // The list keeps a file's repeats; one key is enough.
        if (!lacking.count(f) && keyed.insert(f).second)
            keys.push_back({{f}, normal_form(media + "/" + media_name_of(f))});
    }
    return keys;
}

// Paths the package lacks keep their old value: a folder key would point
// them at whatever file of that name another folder brought into the media
// folder. Being longer than their folder, these keys win over it; the
// forward-slash form of a Windows path is kept as it stands too.
void keep_as_they_are(const std::vector<std::string>& paths, std::vector<RewriteKey>& keys)
{
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        const bool windows = (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') ||
                             p.front() == '\\';
        const std::string fwd = windows ? forward_slashes(p) : p;
        if (fwd != p) keys.push_back({{fwd}, fwd});
        keys.push_back({{p}, p});
    }
}

// The keys of a packaged draft's rewrite: the packed files one by one, the
// caller's file moves, the paths the package lacks kept as they are, then
// the editor's three folder keys of the package's config.ini mapped to this
// machine's folders. A folder of meta_path_simp keeps its folder key only
// where the package names none of its files (made by an older version).
std::vector<RewriteKey> package_keys(PathManager& store, const PackageFile& package, const std::string& draft_folder,
                                     const std::string& media_dir, const std::vector<FileMove>& file_moves)
{
    const std::string name = from_path(to_path(make_absolute(draft_folder)).filename());
    const Settings& ini = package.settings();
    if (!ini.has_section("paths")) throw FileError(package.path(), "缺少 [paths] 段");
    static const char* const kKeys[] = {"draft_path", "cache_path", "equip_path", "meta_path_simp"};
    std::vector<std::vector<std::string>> old_values;
    for (const char* k : kKeys) {
        auto v = ini.get_path("paths", k);
        if (!v) throw FileError(package.path(), std::string("[paths] 中缺少 ") + k);
        old_values.push_back(split_list(*v));
    }

    const std::vector<std::string> lacking = lacking_of(package);
    PathSet covered;
    std::vector<RewriteKey> keys =
        packed_file_keys(package, media_dir + "/" + name, PathSet(lacking.begin(), lacking.end()), covered);
    for (const FileMove& m : file_moves) keys.push_back({{m.old_path}, normal_form(m.new_path)});
    keep_as_they_are(lacking, keys);
    const std::size_t first_folder_key = keys.size();
    std::erase_if(old_values[3], [&](const std::string& folder) { return covered.count(folder) != 0; });
    for (auto& v : old_values) keys.push_back({std::move(v), {}});

    store.read_path();
    static const char* const kKinds[] = {"Draft", "Cache", "Resources"};
    for (int i = 0; i < 3; ++i) {
        std::string first = store.first(i);
        if (first.empty())
            throw FileError(from_path(store.config_path()), std::string("本机的 ") + kKinds[i] + " 文件夹未设置");
        keys[first_folder_key + std::size_t(i)].new_value = normal_form(first);
    }
    keys[first_folder_key + 3].new_value = normal_form(media_dir + "/" + name);
    return keys;
}

// The package of a packaged draft: the folder that holds it.
PackageFile package_of(const std::string& draft_folder)
{
    return PackageFile::read(from_path(to_path(make_absolute(draft_folder)).parent_path()));
}

}  // namespace

std::vector<std::string> rewrite_files(const std::vector<std::string>& files, const PathRewriter& rewriter, bool write)
{
    // Every file is read and checked before any of them changes; a file
    // that reads the same afterwards is left as it is.
    std::vector<std::string> changed;
    for (const std::string& file : files) {
        TextPass check(file, rewriter);
        while (check.next(nullptr)) {
        }
        if (check.changed()) changed.push_back(file);
    }
    if (!write) return changed;
    // Each file whole or not at all: a failed write never leaves a half-written draft file.
    for (const std::string& file : changed) {
        TextPass pass(file, rewriter);
        platform::write_file_atomic_pieces(file, [&](std::string& piece) { return pass.next(&piece); });
    }
    return changed;
}

namespace {

// The draft's three files in `folder`; a missing one fails before any is read.
std::vector<std::string> draft_files(const std::string& folder)
{
    const fs::path draft = to_path(make_absolute(folder));
    std::error_code ec;
    std::vector<std::string> files;
    for (const char* f : kDraftJsonFiles) {
        const std::string file = from_path(draft / f);
        if (!fs::is_regular_file(to_path(file), ec)) throw FileError(file, "文件不存在");
        files.push_back(file);
    }
    return files;
}

}  // namespace

DraftRewrite::DraftRewrite(PathManager& store, const std::string& draft_folder, const std::string& media_dir,
                           const std::vector<FileMove>& file_moves)
    : DraftRewrite(store, package_of(draft_folder), draft_folder, media_dir, file_moves)
{
}

DraftRewrite::DraftRewrite(PathManager& store, const PackageFile& package, const std::string& draft_folder,
                           const std::string& media_dir, const std::vector<FileMove>& file_moves)
    : rewriter_(package_keys(store, package, draft_folder, media_dir, file_moves))
{
}

void DraftRewrite::check(const std::string& folder, bool changes[3]) const
{
    const std::vector<std::string> files = draft_files(folder);
    const std::vector<std::string> changed = rewrite_files(files, rewriter_, false);
    if (changes)
        for (int i = 0; i < 3; ++i) changes[i] = std::find(changed.begin(), changed.end(), files[i]) != changed.end();
}

void DraftRewrite::apply(const std::string& folder) const { rewrite_files(draft_files(folder), rewriter_); }

void rewrite_json(PathManager& store, const std::string& draft_folder, const std::string& media_dir,
                  const std::vector<FileMove>& file_moves)
{
    DraftRewrite(store, draft_folder, media_dir, file_moves).apply(draft_folder);
}

}  // namespace clip::transfer
