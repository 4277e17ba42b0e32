#include "transfer/zipunpack.h"
#include "transfer/ziperror.h"

#include "core/errortext.h"
#include "core/platform.h"
#include "core/tempname.h"
#include "core/u8path.h"
#include "transfer/packagefile.h"
#include "transfer/zipvolumes.h"

#include <simdjson.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace clip::transfer {

bool has_zip_suffix(const std::string& path)
{
    if (is_first_volume(path)) return true;
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".zip";
}

namespace {

// File types in the Unix mode of a zip entry (the format's, not this system's).
constexpr unsigned kTypeMask = 0170000, kTypeLink = 0120000, kTypeFile = 0100000, kTypeFolder = 0040000;

struct Archive {
    zip_t* za = nullptr;
    ~Archive()
    {
        // Discard closes the archive without writing anything back.
        if (za) zip_discard(za);
    }
};

// The volumes that a first volume begins, read as one archive. A set that is
// not whole is refused, naming the volume, when `strict`.
zip_t* open_volumes(const std::string& first, bool strict, int& err)
{
    std::vector<std::string> volumes;
    try {
        volumes = volume_set(first);
    } catch (const FileError& e) {
        if (strict) throw UnpackError(e.file(), e.cause() + "，拒绝解压");
        return nullptr;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = volume_source(volumes, &ze);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &ze) : nullptr;
    if (!za && src) zip_source_free(src);
    err = zip_error_code_zip(&ze);
    zip_error_fini(&ze);
    return za;
}

// Opens read-only; consistency of the directory checked when `strict`.
zip_t* open_archive(const std::string& path, bool strict)
{
    int err = 0;
    zip_t* za = is_first_volume(path) ? open_volumes(path, strict, err)
                                      : zip_open(path.c_str(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &err);
    if (!za && strict) {
        throw UnpackError(path, err == ZIP_ER_INCONS ? std::string("压缩文件的记录前后不一致（例如条目大小不符），拒绝解压")
                                                     : "无法读取压缩文件：" + zip_error_text(err) + "，拒绝解压");
    }
    return za;
}

// An entry's name as UTF-8: as stored when it is valid UTF-8 (with the
// archive's UTF-8 flag or without); otherwise read in code page 936, as the
// zip writer of a Chinese Windows stores names. Control characters stay as
// they are. False, with the cause in `why`, for a name that is neither.
bool entry_name(zip_t* za, zip_uint64_t index, std::string& name, std::string& why)
{
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (!raw) {
        why = "无法读取名称";
        return false;
    }
    const std::string_view bytes = raw;
    // UTF-8 is tried first because many UTF-8 names also decode as GBK, into the wrong characters.
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
        name.assign(bytes);
        return true;
    }
    // Marked as UTF-8, the name comes back unchanged even when asked for the
    // format's own reading; unmarked, it would come back converted.
    const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
    if (strict && std::string_view(strict) == bytes) {
        why = "标记为 UTF-8 编码，却不是有效的 UTF-8";
        return false;
    }
    if (platform::gbk_to_utf8(bytes, name)) return true;
    why = "既不是 UTF-8 也不是中文 GBK（代码页 936）编码";
    return false;
}

// The bytes of a name that could not be read, printable.
std::string shown_bytes(const char* raw)
{
    std::string out;
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned, so that a byte such as 0xC4 gives the digits C and 4; a negative char would index
    // outside the table.
    for (const unsigned char c : std::string_view(raw ? raw : "")) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// One checked entry, ready to write. The mode 0644 stands when the archive gives no Unix
// permissions.
struct Planned {
    zip_uint64_t index;
    std::vector<std::string> parts;  // components of the name
    bool dir = false;
    zip_uint64_t size = 0;
    std::time_t mtime = 0;
    unsigned mode = 0644;
};

// Keeps empty components so that the caller can refuse them: "a/b" gives "a" and "b", "a//b" gives
// "a", "" and "b". The loop runs while i equals the size too, which is how a trailing slash yields
// a last empty part.
std::vector<std::string> split(std::string_view name)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        parts.emplace_back(name.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Every entry checked before anything is written.
std::vector<Planned> plan(zip_t* za, const std::string& zip_path, zip_uint64_t& total)
{
    std::vector<Planned> out;
    std::set<std::string> seen;
    total = 0;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw UnpackError(zip_path, "无法读取第 " + std::to_string(i + 1) + " 个条目");
        std::string name, why;
        if (!entry_name(za, zip_uint64_t(i), name, why))
            throw UnpackError(zip_path, "第 " + std::to_string(i + 1) + " 个条目的名称“" + shown_bytes(st.name) + "”" + why +
                                            "，无法得知原来的文件名，拒绝解压");
        // Throws, so the checks after each call can rely on the ones before it; name.front() below
        // needs the empty name refused first.
        auto refuse = [&](const std::string& why) { throw UnpackError(zip_path, "条目“" + name + "”" + why + "，拒绝解压"); };
        if (name.empty()) refuse("名称为空");
        if (name.find('\\') != std::string::npos) refuse("含有反斜杠");
        if (name.front() == '/') refuse("是绝对路径");
        // A name such as "C:x" could leave the target folder on Windows.
        if (name.size() >= 2 && name[1] == ':' &&
            ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
            refuse("带有盘符");
        Planned p;
        p.index = zip_uint64_t(i);
        p.dir = name.back() == '/';
        // The slash that marks a folder is cut off first, or the split would end in an empty part
        // and the folder would be refused.
        p.parts = split(p.dir ? std::string_view(name).substr(0, name.size() - 1) : std::string_view(name));
        for (const auto& c : p.parts) {
            if (c.empty()) refuse("含有空的路径部分");
            // ".." would climb out of the target folder, and "." would let two spellings name the
            // same file and pass the duplicate check.
            if (c == "." || c == "..") refuse("含有“" + c + "”");
        }
        if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE) refuse("已加密");
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, p.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
            // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0100644, a regular file
            // with permissions 0644.
            const unsigned mode = attr >> 16;
            const unsigned type = mode & kTypeMask;
            if (type == kTypeLink) refuse("是符号链接");
            // Type 0 passes, as some writers store permissions without a file type.
            if (type != 0 && type != kTypeFile && type != kTypeFolder) refuse("不是普通文件或文件夹");
            if (type == kTypeFolder && !p.dir) refuse("是没有以“/”结尾的文件夹");
            // The owner keeps read and write access whatever the archive says: 0444 becomes 0644.
            if (mode & 0777) p.mode = (mode & 0777) | 0600;
        }
        if (!p.dir) {
            if (!(st.valid & ZIP_STAT_SIZE)) refuse("没有大小");
            if (!(st.valid & ZIP_STAT_COMP_METHOD) || !zip_compression_method_supported(st.comp_method, 0))
                refuse("的压缩方式不受支持");
            p.size = st.size;
            // An unsigned sum that wraps comes out smaller than before; unnoticed, it would make
            // the disk space check pass on a tiny total.
            if (total + p.size < total) refuse("大小不合理");
            total += p.size;
        } else if ((st.valid & ZIP_STAT_SIZE) && st.size != 0) {
            refuse("是带有数据的文件夹");
        }
        if (st.valid & ZIP_STAT_MTIME) p.mtime = st.mtime;
        std::string key;
        // The key ends in a slash for files and folders alike, so a file "a/b" and a folder "a/b/"
        // collide as duplicates.
        for (const auto& c : p.parts) key += c + "/";
        if (!seen.insert(key).second) refuse("重复出现");
        out.push_back(std::move(p));
    }
    return out;
}

// The folder of parts[0..count) below root, made as needed; links never followed.
platform::ConfinedFolder open_folder(const platform::ConfinedFolder& root, const std::vector<std::string>& parts,
                                     std::size_t count, const std::string& where)
{
    platform::ConfinedFolder cur;
    const platform::ConfinedFolder* at = &root;
    for (std::size_t i = 0; i < count; ++i) {
        // Opened into a separate object because the parent may be cur itself, which has to stay
        // open until the child has been entered.
        platform::ConfinedFolder next;
        std::string cause;
        if (!at->enter(parts[i], next, cause)) throw UnpackError(where, "无法建立或打开文件夹（" + cause + "）");
        cur = std::move(next);
        at = &cur;
    }
    return cur;
}

// State shared by the entries of one unpack: the running byte count, the time of the last report
// and one 1 MiB buffer. The archive handle is borrowed, not closed here.
struct Unpacker {
    zip_t* za;
    const std::string& zip_path;
    Reporter& reporter;
    zip_uint64_t total = 0, done = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};
    std::unique_ptr<char[]> buffer{new char[1 << 20]};

    bool report(const std::string& current, bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        // At most one unforced report per 100 ms. In between it answers true without asking the
        // reporter, so a cancel is noticed at the next report that gets through.
        if (!force && now - last < std::chrono::milliseconds(100)) return true;
        last = now;
        CopyProgress p;
        p.step = ProgressStep::Unpack;
        p.current = current;
        p.bytes_done = done;
        p.bytes_total = total;
        p.seconds = std::chrono::duration<double>(now - start).count();
        return reporter.progress(p);
    }

    // False when cancelled.
    bool write(const platform::ConfinedFolder& root, const Planned& p)
    {
        std::string rel;
        for (const auto& c : p.parts) rel += (rel.empty() ? "" : "/") + c;
        if (p.dir) {
            // Opening the whole path makes the folder, or enters it when an earlier entry's path
            // already made it.
            open_folder(root, p.parts, p.parts.size(), rel);
            return true;
        }
        const platform::ConfinedFolder sub = open_folder(root, p.parts, p.parts.size() - 1, rel);
        // For "a/b.txt" the file goes into sub, the folder "a". For "b.txt" no folder was opened
        // and sub is empty, so root is used.
        const platform::ConfinedFolder& dir = p.parts.size() > 1 ? sub : root;
        platform::NewFile out;
        std::string cause;
        if (!dir.create_file(p.parts.back(), out, cause))
            throw UnpackError(zip_path, "无法写入“" + rel + "”（" + cause + "）");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(za, p.index, 0), &zip_fclose);
        if (!in) throw UnpackError(zip_path, "无法读取条目“" + rel + "”（" + zip_error_text(zip_get_error(za)) + "）");
        zip_uint64_t got = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.get(), 1 << 20);
            if (n < 0) {
                const zip_error_t* error = zip_file_get_error(in.get());
                // libzip compares the checksum once the data has been read to its end, so this can
                // fail after the whole file was written; the caller's cleanup then removes it.
                if (zip_error_code_zip(error) == ZIP_ER_CRC) throw UnpackError(zip_path, "条目“" + rel + "”的校验和不符，拒绝解压");
                throw UnpackError(zip_path, "条目“" + rel + "”的数据与记录的大小不符或已损坏（" + zip_error_text(error) +
                                                "），拒绝解压");
            }
            if (n == 0) break;
            got += zip_uint64_t(n);
            // Checked before the write, so no more than the planned size reaches the disk and the
            // space check made beforehand still holds.
            if (got > p.size) throw UnpackError(zip_path, "条目“" + rel + "”的数据比记录的大小更多，拒绝解压");
            if (!out.write(buffer.get(), std::size_t(n), cause))
                throw UnpackError(zip_path, "无法写入“" + rel + "”（" + cause + "）");
            done += zip_uint64_t(n);
            if (!report(rel, false)) return false;
        }
        if (got != p.size) throw UnpackError(zip_path, "条目“" + rel + "”的数据比记录的大小更少，拒绝解压");
        // Mode and time are set only once the byte count matches the record.
        out.finish(p.mode, p.mtime);
        return true;
    }
};

}  // namespace

namespace {

// Where the package lies in the archive: `prefix` is empty for a package at
// the archive's root and "<folder>/" for the one folder at its root that holds
// it (a zip of the package folder itself, as Windows' "send to" makes it).
// `draft` is empty when the archive holds no package in either form.
struct PackagePlace {
    std::string prefix, draft;
};

std::string draft_below(const std::vector<std::string>& names, std::string_view prefix)
{
    bool config = false;
    std::set<std::string> drafts;
    for (const std::string& full : names) {
        if (full.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view name = std::string_view(full).substr(prefix.size());
        if (name == kConfigName) config = true;
        const auto slash = name.find('/');
        if (slash != std::string_view::npos && slash > 0 && name.substr(slash + 1) == "draft_content.json")
            drafts.insert(std::string(name.substr(0, slash)));
    }
    return config && drafts.size() == 1 ? *drafts.begin() : std::string();
}

PackagePlace package_place(const std::vector<std::string>& names)
{
    if (std::string draft = draft_below(names, ""); !draft.empty()) return {"", std::move(draft)};
    // Unwrapped only when nothing but that one folder is at the root.
    std::string top;
    for (const std::string& name : names) {
        const auto slash = name.find('/');
        if (slash == std::string::npos || slash == 0) return {};
        if (top.empty()) top = name.substr(0, slash);
        else if (name.compare(0, slash, top) != 0 || top.size() != slash) return {};
    }
    if (top.empty()) return {};
    std::string prefix = top + "/";
    std::string draft = draft_below(names, prefix);
    if (draft.empty()) return {};
    return {std::move(prefix), std::move(draft)};
}

}  // namespace

std::string zip_package_draft(const std::string& zip_path)
{
    Archive a;
    a.za = open_archive(zip_path, false);
    if (!a.za) return {};
    std::vector<std::string> names;
    const zip_int64_t n = zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // A name that cannot be read is left to the unpack, which names it.
        std::string decoded, why;
        if (entry_name(a.za, zip_uint64_t(i), decoded, why)) names.push_back(std::move(decoded));
    }
    return package_place(names).draft;
}

namespace {

// An archive with two central directories reads as one package to the
// draft scan (its first) and as another to the unpack (its last): refused,
// so that what the scan offered is what the unpack would place.
void refuse_second_directory(zip_t* strict, const std::string& zip_path)
{
    Archive loose;
    loose.za = open_archive(zip_path, false);
    const zip_int64_t n = zip_get_num_entries(strict, 0);
    bool same = loose.za && zip_get_num_entries(loose.za, 0) == n;
    for (zip_int64_t i = 0; same && i < n; ++i) {
        const char* a = zip_get_name(strict, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        const char* b = zip_get_name(loose.za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        same = a && b && std::string_view(a) == std::string_view(b);
    }
    if (!same) throw UnpackError(zip_path, "压缩文件含有前后不一致的目录记录，拒绝解压");
}

}  // namespace

namespace {

// A package inside one folder at the root is placed as if at the root, so
// that the import reads it like the archive the pack writes.
void unwrap(std::vector<Planned>& entries)
{
    std::vector<std::string> names;
    for (const Planned& p : entries) {
        std::string name;
        for (const auto& c : p.parts) name += c + "/";
        if (!p.dir) name.pop_back();
        names.push_back(std::move(name));
    }
    if (package_place(names).prefix.empty()) return;
    std::erase_if(entries, [](const Planned& p) { return p.parts.size() == 1; });  // the folder itself
    for (Planned& p : entries) p.parts.erase(p.parts.begin());
}

}  // namespace

std::string unpack_package(const std::string& zip_path, const std::string& parent, Reporter& reporter)
{
    Archive a;
    a.za = open_archive(zip_path, true);
    refuse_second_directory(a.za, zip_path);
    zip_uint64_t total = 0;
    std::vector<Planned> entries = plan(a.za, zip_path, total);
    unwrap(entries);

    std::error_code ec;
    const fs::space_info space = fs::space(to_path(parent), ec);
    if (!ec && space.available < total)
        throw UnpackError(zip_path, "素材文件夹所在磁盘空间不足：解压需要 " + size_text(total) + "，可用 " +
                                        size_text(space.available));

    const std::string folder = parent + platform::kSeparator + temp_name("unzip");
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code e;
            if (!path.empty()) platform::remove_tree(path, e);
        }
    } cleanup;
    // Declared after the cleanup: the folder is closed before it is removed.
    platform::ConfinedFolder root;
    std::string cause;
    if (!root.make(folder, cause)) throw UnpackError(folder, "无法建立临时文件夹（" + cause + "）");
    cleanup.path = folder;
    Unpacker u{a.za, zip_path, reporter};
    u.total = total;
    if (!u.report(zip_path, true)) return {};
    for (const Planned& p : entries)
        if (!u.write(root, p)) return {};
    u.report(zip_path, true);
    root.share();
    cleanup.path.clear();
    return folder;
}

}  // namespace clip::transfer
