#include "transfer/relink.h"

#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/filehash.h"
#include "host/filesearch.h"
#include "core/jsonerror.h"
#include "core/leftout.h"
#include "core/paths.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "transfer/pathrewriter.h"
#include "transfer/rewrite.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace clip::transfer {

namespace {

// The parsed file, or nothing when the draft does not have it.
bool parse_json(const std::string& file, simdjson::dom::parser& parser, FileBuffer& text, simdjson::dom::element& root)
{
    std::error_code ec;
    // A failed check also returns false, so the caller treats the file as absent instead of
    // getting an error.
    if (!fs::exists(to_path(file), ec)) return false;
    if (const std::error_code read_ec = text.read(file, simdjson::SIMDJSON_PADDING))
        throw FileError(file, "无法读取：" + system_error_text(read_ec));
    // A byte-order mark is not part of the JSON text.
    const std::size_t bom = text.view().substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // The last argument tells simdjson not to copy the text, which is why the read above asks for
    // padding behind it. Skipping the mark shortens the length by the same three bytes, so the
    // padding still follows the end. The elements live in the parser and hold only until its next
    // parse.
    if (auto err = parser.parse(text.data() + bom, text.size() - bom, false).get(root))
        throw FileError(file, "不是有效的 JSON：" + json_error_text(err));
    return true;
}

// Calls fn with each element of parent[key] when that is an array.
template <class Fn>
void for_each_in(simdjson::dom::element parent, const char* key, Fn&& fn)
{
    simdjson::dom::array a;
    // A missing key, a parent that is no object and a value that is no array all arrive here as an
    // error, and fn is not called.
    if (parent[key].get_array().get(a)) return;
    for (simdjson::dom::element e : a) fn(e);
}

std::string_view string_at(simdjson::dom::element parent, const char* key)
{
    std::string_view s;
    // An absent or non-string value becomes an empty view, which the callers drop. Otherwise the
    // view points into the parser's memory, so it must be copied before the parser is used again.
    if (parent[key].get_string().get(s)) return {};
    return s;
}

// A path that can name no file here: a relative one is never looked up
// against the folder the program runs in.
bool names_nothing_here(const std::string& path)
{
    if (file_entry_skip(path) == SkipKind::MissingMedia) return true;
    return !to_path(path).is_absolute();
}

// A voice clip is read from the draft's own textReading folder under the
// last component of its stored path, which is only the recording machine's
// placeholder: the clip is there when that file is (a plain file, as the
// voice export takes it).
bool clip_present(const std::string& draft_folder, std::string_view stored)
{
    if (stored.empty() || bad_entry_name(stored)) return false;
    return !file_entry_skip(draft_folder + "/textReading/" + last_component(stored));
}

std::int64_t seconds_since_1970(fs::file_time_type t)
{
    // The epoch of file_clock depends on the standard library, so the time is converted to the
    // system clock before it is counted.
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::string local_time_text(std::int64_t seconds)
{
    return local_time(static_cast<std::time_t>(seconds), "%Y-%m-%d %H:%M:%S");
}

const char* kind_text(MissingKind kind)
{
    switch (kind) {
    case MissingKind::Media: return "素材";
    case MissingKind::Font: return "字体";
    case MissingKind::Clip: return "配音";
    }
    return "";
}

// The found files of one name with their sizes and times; a file that went
// away since the search is dropped.
std::vector<FoundCandidate> stat_candidates(const std::vector<std::string>& paths)
{
    std::vector<FoundCandidate> out;
    for (const auto& p : paths) {
        std::error_code ec;
        const fs::path path = to_path(p);
        const fs::file_status st = fs::symlink_status(path, ec);
        // The status is that of the entry itself, so a symbolic link is not a regular file and is
        // dropped, even when its target is one.
        if (ec || !fs::is_regular_file(st)) continue;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) continue;
        const auto time = fs::last_write_time(path, ec);
        // An unreadable time does not drop the candidate: it is kept with time 0, since the time
        // is only shown and never decides a link.
        out.push_back({p, std::uint64_t(size), ec ? 0 : seconds_since_1970(time)});
    }
    return out;
}

// How many different files the candidates are: files of one size are told
// apart by their ends (a file that cannot be read counts as one of its own).
// Each file is hashed once per run, whichever missing path found it.
std::size_t count_distinct(const std::vector<FoundCandidate>& found, std::unordered_map<std::string, std::string>& ends_cache)
{
    // Files of different sizes must differ, so only files that share a size are read. With sizes
    // 10, 10 and 20 and equal ends in the first two, the result is 1 + 1 = 2.
    std::map<std::uint64_t, std::vector<const FoundCandidate*>> by_size;
    for (const auto& c : found) by_size[c.size].push_back(&c);
    std::size_t distinct = 0;
    for (const auto& [size, group] : by_size) {
        if (group.size() == 1) {
            ++distinct;
            continue;
        }
        std::set<std::string> kinds;
        for (const FoundCandidate* c : group) {
            auto it = ends_cache.find(c->path);
            if (it == ends_cache.end()) {
                std::string key;
                try {
                    key = hash_file_ends(c->path).hex();
                } catch (const std::exception&) {
                    // The path makes this key unique, so an unreadable file never passes for a
                    // copy of another one.
                    key = "unreadable:" + c->path;
                }
                it = ends_cache.emplace(c->path, std::move(key)).first;
            }
            kinds.insert(it->second);
        }
        distinct += kinds.size();
    }
    return distinct;
}

}  // namespace

std::vector<MissingFile> missing_files(const std::string& draft_folder)
{
    std::vector<MissingFile> named;
    // Stored paths of clips whose file is there: never missing, whatever else names the same text.
    std::set<std::string> present;
    simdjson::dom::parser parser;
    FileBuffer text;
    simdjson::dom::element root;
    const std::string meta = draft_folder + "/draft_meta_info.json";
    if (parse_json(meta, parser, text, root)) {
        for_each_in(root, "draft_materials", [&](simdjson::dom::element group) {
            for_each_in(group, "value", [&](simdjson::dom::element item) {
                named.push_back({MissingKind::Media, std::string(string_at(item, "file_Path"))});
            });
        });
    }
    const std::string content = draft_folder + "/draft_content.json";
    if (parse_json(content, parser, text, root)) {
        simdjson::dom::element materials;
        if (!root["materials"].get(materials)) {
            for_each_in(materials, "texts", [&](simdjson::dom::element t) {
                named.push_back({MissingKind::Font, std::string(string_at(t, "font_path"))});
            });
            for_each_in(materials, "audios", [&](simdjson::dom::element a) {
                if (string_at(a, "type") != "text_to_audio") return;
                std::string path(string_at(a, "path"));
                if (clip_present(draft_folder, path)) present.insert(path);
                else named.push_back({MissingKind::Clip, std::move(path)});
            });
        }
    }

    std::vector<MissingFile> out;
    std::set<std::string> seen;
    for (auto& [kind, path] : named) {
        if (path.empty() || path.find('\0') != std::string::npos || bad_entry_name(path)) continue;
        if (present.count(path) || seen.count(path) || !names_nothing_here(path)) continue;
        seen.insert(path);
        out.push_back({kind, std::move(path)});
    }
    return out;
}

namespace {

// The folders to search, each made absolute; a missing one ends the run.
std::vector<std::string> search_roots(const RelinkOptions& options, const std::string& name)
{
    std::vector<std::string> roots;
    std::error_code ec;
    for (const auto& folder : options.search) {
        if (!fs::is_directory(to_path(folder), ec)) throw OperationError(name, folder, "要查找的文件夹不存在");
        roots.push_back(make_absolute(folder));
    }
    return roots;
}

// Every file under the roots that has the name of a missing one, with the
// search's progress shown now and then.
FileSearchResult find_candidates(const std::vector<MissingFile>& missing, const std::vector<std::string>& roots,
                                 Reporter& reporter)
{
    FileSearchOptions search;
    search.roots = roots;
    for (const auto& m : missing) search.names.insert(last_component(m.path));
    auto last_shown = std::chrono::steady_clock::now();
    search.on_progress = [&](std::uint64_t folders) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_shown < std::chrono::seconds(2)) return;
        last_shown = now;
        reporter.status("正在查找缺失素材：已查找 " + std::to_string(folders) + " 个文件夹...");
    };
    search.stop = [&] { return reporter.stop_requested(); };
    if (missing.empty()) return {};
    return find_files(search);
}

// Each missing file linked, ambiguous or not found; the keys of the linked.
std::vector<RewriteKey> sort_out(const std::vector<MissingFile>& missing, const FileSearchResult& found,
                                 RelinkResult& result)
{
    std::map<std::string, int> name_count;  // missing paths per file name
    for (const auto& m : missing) ++name_count[last_component(m.path)];
    std::unordered_map<std::string, std::vector<std::string>> by_name;
    for (const auto& f : found.files) by_name[last_component(f)].push_back(f);
    std::unordered_map<std::string, std::string> ends_cache;
    std::vector<RewriteKey> keys;
    for (const auto& m : missing) {
        const std::string file = last_component(m.path);
        RelinkItem item{m, {}, stat_candidates(by_name[file]), 0};
        item.distinct = count_distinct(item.found, ends_cache);
        // Several missing paths of one name cannot be told apart by a file
        // of that name: none of them is linked to it.
        if (item.distinct == 1 && name_count[file] == 1) {
            item.linked = item.found.front().path;
            keys.push_back({{m.path}, normal_form(item.linked)});
            result.linked.push_back(std::move(item));
        } else if (item.found.empty()) {
            result.not_found.push_back(std::move(item));
        } else {
            result.ambiguous.push_back(std::move(item));
        }
    }
    return keys;
}

// The draft's JSON files rewritten in one pass (only checked on a dry run).
std::vector<std::string> rewrite_draft(const std::string& draft, const std::string& name,
                                       const std::vector<RewriteKey>& keys, bool dry_run)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* f : kDraftJsonFiles) {
        const std::string file = draft + "/" + f;
        if (fs::exists(to_path(file), ec)) files.push_back(file);
    }
    try {
        return rewrite_files(files, PathRewriter(keys), !dry_run);
    } catch (const FileError& e) {
        throw OperationError(name, e);
    }
}

}  // namespace

RelinkResult relink_draft(const RelinkOptions& options, Reporter& reporter)
{
    const std::string draft = make_absolute(options.draft);
    const std::string name = folder_name(draft);
    std::error_code ec;
    if (!fs::is_regular_file(to_path(draft + "/draft_content.json"), ec))
        throw OperationError(name, draft, "不是草稿文件夹：其中没有 draft_content.json");
    const std::vector<std::string> roots = search_roots(options, name);
    reporter.set_draft(name);
    reporter.status("正在查找缺失素材...");

    std::vector<MissingFile> missing;
    try {
        missing = missing_files(draft);
    } catch (const FileError& e) {
        throw OperationError(name, e);
    }

    RelinkResult result;
    const FileSearchResult found = find_candidates(missing, roots, reporter);
    result.folders = found.folders;
    if (found.stopped) {
        result.stopped = true;
        reporter.status("查找缺失素材已中断，草稿未改动");
        reporter.set_draft({});
        return result;
    }
    const std::vector<RewriteKey> keys = sort_out(missing, found, result);
    if (!keys.empty()) result.changed_files = rewrite_draft(draft, name, keys, options.dry_run);
    reporter.status((options.dry_run ? "试运行，草稿未改动：" : "查找缺失素材完毕：") + relink_summary(result));
    reporter.set_draft({});
    return result;
}

std::string relink_summary(const RelinkResult& result)
{
    return "已链接 " + std::to_string(result.linked.size()) + " 个，有歧义 " + std::to_string(result.ambiguous.size()) +
           " 个，未找到 " + std::to_string(result.not_found.size()) + " 个";
}

std::string relink_details(const RelinkResult& result, bool dry_run)
{
    std::string text;
    for (const auto& item : result.linked) {
        text += std::string(dry_run ? "将链接" : "已链接") + kind_text(item.missing.kind) + "：" + item.missing.path + " -> " +
                item.linked;
        if (item.found.size() > 1) text += "（找到 " + std::to_string(item.found.size()) + " 个相同的文件）";
        text += "\n";
    }
    for (const auto& item : result.ambiguous) {
        text += std::string("有歧义") + kind_text(item.missing.kind) + "：" + item.missing.path;
        // One distinct file would have been linked if its name were unique among the missing
        // paths, so here the shared name is the reason.
        if (item.distinct == 1) text += "（草稿中有几个同名的文件，无法分辨）";
        else text += "（找到 " + std::to_string(item.distinct) + " 个不同的文件，未链接）";
        text += "\n";
        for (const auto& c : item.found)
            text += "    " + c.path + "  " + std::to_string(c.size) + " 字节  " + local_time_text(c.mtime) + "\n";
    }
    for (const auto& item : result.not_found)
        text += std::string("未找到") + kind_text(item.missing.kind) + "：" + item.missing.path + "\n";
    return text;
}

}  // namespace clip::transfer
