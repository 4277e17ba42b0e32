#include "transfer/rewrite.h"

#include "core/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace clip::transfer {

RewriteError::RewriteError(std::string file, std::string cause)
    : std::runtime_error(file + "：" + cause), file_(std::move(file)), cause_(std::move(cause)) {}

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::size_t char_count(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string forward_slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

struct Form {
    std::string old_text;
    std::size_t chars;
    bool trailing_sep;
};

// All forms of one key, longest first; each key's replacement text escaped once.
struct PreparedKey {
    std::vector<Form> forms;
    std::string value;       // escaped new value
    std::string value_sep;   // escaped new value with a separator, for entries that end with one
};

std::vector<PreparedKey> prepare(const std::vector<RewriteKey>& keys)
{
    std::vector<PreparedKey> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
        PreparedKey pk;
        pk.value = json_escape(key.new_value);
        pk.value_sep = pk.value;
        if (pk.value_sep.empty() || pk.value_sep.back() != '/') pk.value_sep += '/';
        for (const auto& entry : key.old_values) {
            if (entry.empty()) continue;
            const std::string fwd = forward_slashes(entry);
            for (const std::string& f : {entry, fwd, json_escape(entry), json_escape(fwd)}) {
                bool seen = std::any_of(pk.forms.begin(), pk.forms.end(),
                                        [&](const Form& x) { return x.old_text == f; });
                if (!seen) pk.forms.push_back({f, char_count(f), is_sep(f.back())});
            }
        }
        std::stable_sort(pk.forms.begin(), pk.forms.end(),
                         [](const Form& a, const Form& b) { return a.chars > b.chars; });
        out.push_back(std::move(pk));
    }
    return out;
}

const char* find(const char* hay, std::size_t hay_len, const std::string& needle)
{
    return static_cast<const char*>(::memmem(hay, hay_len, needle.data(), needle.size()));
}

// One pass of one form: `text` -> `spare`, then the two swap. Returns false
// (and leaves both untouched) when the form does not occur.
bool replace_pass(std::string& text, std::string& spare, const std::string& from, const std::string& to)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* hit = find(begin, text.size(), from);
    if (!hit) return false;
    spare.clear();
    const char* pos = begin;
    while (hit) {
        spare.append(pos, std::size_t(hit - pos));
        spare.append(to);
        pos = hit + from.size();
        hit = find(pos, std::size_t(end - pos), from);
    }
    spare.append(pos, std::size_t(end - pos));
    text.swap(spare);
    return true;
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
    return prefix + rest;
}

std::string json_escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

void rewrite_in_place(std::string& text, const std::vector<RewriteKey>& keys)
{
    const auto prepared = prepare(keys);
    // Two buffers sized once and swapped pass by pass; a pass that grows the
    // text past the slack makes append grow it, which is rare.
    std::string spare;
    spare.reserve(std::max(text.capacity(), text.size() + (text.size() >> 3) + 4096));
    for (const auto& key : prepared)
        for (const auto& form : key.forms)
            replace_pass(text, spare, form.old_text, form.trailing_sep ? key.value_sep : key.value);
}

std::string rewrite_text(const std::string& text, const std::vector<RewriteKey>& keys)
{
    std::string out;
    out.reserve(text.size() + (text.size() >> 3) + 4096);
    out = text;
    rewrite_in_place(out, keys);
    return out;
}

namespace {

std::string read_whole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw RewriteError(file.string(), "无法读取文件");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) throw RewriteError(file.string(), "无法读取文件");
    in.seekg(0, std::ios::beg);
    std::string data;
    // Room for the rewrite to grow in without a second allocation.
    data.reserve(std::size_t(size) + std::size_t(size >> 3) + 4096);
    data.resize(std::size_t(size));
    if (size > 0 && !in.read(data.data(), size)) throw RewriteError(file.string(), "无法读取文件");
    return data;
}

void crlf_to_lf(std::string& s)
{
    auto pos = s.find("\r\n");
    if (pos == std::string::npos) return;
    std::size_t out = pos;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        s[out++] = s[i];
    }
    s.resize(out);
}

}  // namespace

void rewrite_json(PathManager& store, const std::string& draft_folder, const std::string& media_dir)
{
    const fs::path draft = make_absolute(draft_folder);
    const std::string name = draft.filename().string();
    const fs::path config = draft.parent_path() / "config.ini";

    // The package's own snapshot, read apart from the tool's settings.
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) throw RewriteError(config.string(), "找不到已打包的配置文件");
    Settings package;
    try {
        std::ifstream in(config, std::ios::binary);
        if (!in) throw RewriteError(config.string(), "无法读取文件");
        std::ostringstream s;
        s << in.rdbuf();
        package.merge_text(s.str());
    } catch (const SettingsError& e) {
        throw RewriteError(config.string(), e.what());
    }
    if (!package.has_section("paths")) throw RewriteError(config.string(), "缺少 [paths] 段");
    static const char* const kKeys[] = {"draft_path", "cache_path", "equip_path", "meta_path_simp"};
    std::vector<RewriteKey> keys;
    for (const char* k : kKeys) {
        auto v = package.get("paths", k);
        if (!v) throw RewriteError(config.string(), std::string("[paths] 中缺少 ") + k);
        keys.push_back({split_list(*v), {}});
    }

    store.read_path();
    static const char* const kKinds[] = {"Draft", "Cache", "Resources"};
    for (int i = 0; i < 3; ++i) {
        std::string first = store.first(i);
        if (first.empty())
            throw RewriteError(store.config_path().string(), std::string("本机的 ") + kKinds[i] + " 文件夹未设置");
        keys[std::size_t(i)].new_value = normal_form(first);
    }
    keys[3].new_value = normal_form(media_dir + "/" + name);

    // All three files are read and checked before any of them changes.
    static const char* const kFiles[] = {"draft_agency_config.json", "draft_content.json", "draft_meta_info.json"};
    std::vector<std::string> texts;
    for (const char* f : kFiles) {
        const fs::path file = draft / f;
        if (!fs::is_regular_file(file, ec)) throw RewriteError(file.string(), "文件不存在");
        std::string text = read_whole(file);
        if (!simdjson::validate_utf8(text.data(), text.size()))
            throw RewriteError(file.string(), "不是有效的 UTF-8 文本");
        texts.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        crlf_to_lf(texts[i]);
        rewrite_in_place(texts[i], keys);
        // Each file whole or not at all: a failed write never leaves a half-written draft file.
        platform::write_file_atomic((draft / kFiles[i]).string(), texts[i]);
        std::string().swap(texts[i]);
    }
}

}  // namespace clip::transfer
