#include "transfer/rewrite.h"

#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/u8path.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

FileBuffer read_whole(const fs::path& file)
{
    FileBuffer buf;
    if (const std::error_code ec = buf.read(from_path(file)))
        throw FileError(from_path(file), "无法读取文件：" + system_error_text(ec));
    return buf;
}

// Line breaks are read as line feeds. Returns the new length.
std::size_t crlf_to_lf(char* s, std::size_t n)
{
    const char* cr = static_cast<const char*>(std::memchr(s, '\r', n));
    if (!cr) return n;
    std::size_t out = std::size_t(cr - s), i = out;
    while (i < n) {
        // s[i] is a carriage return: dropped before a line feed, kept otherwise.
        const std::size_t from = i + 1 < n && s[i + 1] == '\n' ? i + 1 : i;
        const char* next = i + 1 < n ? static_cast<const char*>(std::memchr(s + i + 1, '\r', n - i - 1)) : nullptr;
        const std::size_t to = next ? std::size_t(next - s) : n;
        std::memmove(s + out, s + from, to - from);
        out += to - from;
        i = to;
    }
    return out;
}

// The package's record of files placed away from meta/<name>, each mapped to
// its place under `media`. Throws std::invalid_argument for an incomplete pair
// or a place that leaves the media folder.
std::vector<RewriteKey> file_keys(const Settings& package, const std::string& media)
{
    std::vector<RewriteKey> keys;
    const char* section = "meta_files";
    for (int i = 1;; ++i) {
        const auto path = package.get(section, "path_" + std::to_string(i));
        const auto place = package.get(section, "place_" + std::to_string(i));
        if (!path && !place) break;
        if (!path || !place || path->empty())
            throw std::invalid_argument("[meta_files] 中第 " + std::to_string(i) + " 项不完整");
        bool inside = !place->empty() && place->front() != '/' && place->front() != '\\' && place->find(':') == std::string::npos;
        for (std::size_t a = 0, b; inside && a <= place->size(); a = b + 1) {
            b = place->find_first_of("/\\", a);
            if (b == std::string::npos) b = place->size();
            const std::string_view part(place->data() + a, b - a);
            if (part.empty() || part == "." || part == "..") inside = false;
        }
        if (!inside) throw std::invalid_argument("[meta_files] 中的位置无效：" + *place);
        keys.push_back({{*path}, normal_form(media + "/" + *place)});
    }
    return keys;
}

}  // namespace

void rewrite_json(PathManager& store, const std::string& draft_folder, const std::string& media_dir,
                  const std::vector<FileMove>& file_moves)
{
    const fs::path draft = to_path(make_absolute(draft_folder));
    const std::string name = from_path(draft.filename());
    const fs::path config = draft.parent_path() / "config.ini";

    // The package's own snapshot, read apart from the tool's settings.
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) throw FileError(from_path(config), "找不到已打包的配置文件");
    Settings package;
    try {
        std::ifstream in(config, std::ios::binary);
        if (!in) throw FileError(from_path(config), "无法读取文件");
        std::ostringstream s;
        s << in.rdbuf();
        package.merge_text(s.str());
    } catch (const SettingsError& e) {
        throw FileError(from_path(config), e.what());
    }
    if (!package.has_section("paths")) throw FileError(from_path(config), "缺少 [paths] 段");
    static const char* const kKeys[] = {"draft_path", "cache_path", "equip_path", "meta_path_simp"};
    // Files that the pack put elsewhere than meta/<name>, as the package records them.
    std::vector<RewriteKey> keys;
    try {
        keys = file_keys(package, media_dir + "/" + name);
    } catch (const std::invalid_argument& e) {
        throw FileError(from_path(config), e.what());
    }
    for (const FileMove& m : file_moves) keys.push_back({{m.old_path}, normal_form(m.new_path)});
    const std::size_t first_folder_key = keys.size();
    for (const char* k : kKeys) {
        auto v = package.get("paths", k);
        if (!v) throw FileError(from_path(config), std::string("[paths] 中缺少 ") + k);
        keys.push_back({split_list(*v), {}});
    }

    store.read_path();
    static const char* const kKinds[] = {"Draft", "Cache", "Resources"};
    for (int i = 0; i < 3; ++i) {
        std::string first = store.first(i);
        if (first.empty())
            throw FileError(from_path(store.config_path()), std::string("本机的 ") + kKinds[i] + " 文件夹未设置");
        keys[first_folder_key + std::size_t(i)].new_value = normal_form(first);
    }
    keys[first_folder_key + 3].new_value = normal_form(media_dir + "/" + name);
    const PathRewriter rewriter(keys);

    // All three files are read and checked before any of them changes.
    static const char* const kFiles[] = {"draft_agency_config.json", "draft_content.json", "draft_meta_info.json"};
    std::vector<FileBuffer> texts;
    for (const char* f : kFiles) {
        const fs::path file = draft / f;
        if (!fs::is_regular_file(file, ec)) throw FileError(from_path(file), "文件不存在");
        FileBuffer text = read_whole(file);
        if (!simdjson::validate_utf8(text.data(), text.size()))
            throw FileError(from_path(file), "不是有效的 UTF-8 文本");
        texts.push_back(std::move(text));
    }
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        FileBuffer& text = texts[i];
        const std::size_t size = text.size();
        text.shrink(crlf_to_lf(text.data(), size));
        out.clear();
        // A file that reads the same afterwards is left as it is.
        // Each file whole or not at all: a failed write never leaves a half-written draft file.
        const std::string file = from_path(draft / kFiles[i]);
        if (rewriter.rewrite(text.view(), out)) platform::write_file_atomic(file, out);
        else if (text.size() != size) platform::write_file_atomic(file, text.view());
        text = FileBuffer();
    }
}

}  // namespace clip::transfer
