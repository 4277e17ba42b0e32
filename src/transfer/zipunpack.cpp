#include "transfer/zipunpack.h"

#include "core/errortext.h"
#include "core/tempname.h"
#include "core/u8path.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace clip::transfer {

bool has_zip_suffix(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".zip";
}

namespace {

struct Archive {
    zip_t* za = nullptr;
    ~Archive()
    {
        if (za) zip_discard(za);
    }
};

// Opens read-only; consistency of the directory checked when `strict`.
zip_t* open_archive(const std::string& path, bool strict)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &err);
    if (!za && strict) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string cause = err == ZIP_ER_INCONS ? std::string("压缩文件的记录前后不一致（例如条目大小不符），拒绝解压")
                                                 : "无法读取压缩文件（libzip 错误 " + std::to_string(err) + "），拒绝解压";
        zip_error_fini(&ze);
        throw UnpackError(path, cause);
    }
    return za;
}

struct Planned {
    zip_uint64_t index;
    std::vector<std::string> parts;  // components of the name
    bool dir = false;
    zip_uint64_t size = 0;
    std::time_t mtime = 0;
    unsigned mode = 0644;
};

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
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw UnpackError(zip_path, "无法读取第 " + std::to_string(i + 1) + " 个条目");
        const std::string name = st.name;
        auto refuse = [&](const std::string& why) { throw UnpackError(zip_path, "条目“" + name + "”" + why + "，拒绝解压"); };
        if (name.empty()) refuse("名称为空");
        if (name.find('\\') != std::string::npos) refuse("含有反斜杠");
        if (name.front() == '/') refuse("是绝对路径");
        if (name.size() >= 2 && name[1] == ':' &&
            ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
            refuse("带有盘符");
        Planned p;
        p.index = zip_uint64_t(i);
        p.dir = name.back() == '/';
        p.parts = split(p.dir ? std::string_view(name).substr(0, name.size() - 1) : std::string_view(name));
        for (const auto& c : p.parts) {
            if (c.empty()) refuse("含有空的路径部分");
            if (c == "." || c == "..") refuse("含有“" + c + "”");
        }
        if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE) refuse("已加密");
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, p.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const unsigned mode = attr >> 16;
            const unsigned type = mode & S_IFMT;
            if (type == S_IFLNK) refuse("是符号链接");
            if (type != 0 && type != S_IFREG && type != S_IFDIR) refuse("不是普通文件或文件夹");
            if (type == S_IFDIR && !p.dir) refuse("是没有以“/”结尾的文件夹");
            if (mode & 0777) p.mode = (mode & 0777) | 0600;
        }
        if (!p.dir) {
            if (!(st.valid & ZIP_STAT_SIZE)) refuse("没有大小");
            if (!(st.valid & ZIP_STAT_COMP_METHOD) || !zip_compression_method_supported(st.comp_method, 0))
                refuse("的压缩方式不受支持");
            p.size = st.size;
            if (total + p.size < total) refuse("大小不合理");
            total += p.size;
        } else if ((st.valid & ZIP_STAT_SIZE) && st.size != 0) {
            refuse("是带有数据的文件夹");
        }
        if (st.valid & ZIP_STAT_MTIME) p.mtime = st.mtime;
        std::string key;
        for (const auto& c : p.parts) key += c + "/";
        if (!seen.insert(key).second) refuse("重复出现");
        out.push_back(std::move(p));
    }
    return out;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The folder of parts[0..count) below root, made as needed; links never followed.
Fd open_folder(int root, const std::vector<std::string>& parts, std::size_t count, const std::string& where)
{
    Fd cur(::dup(root));
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(cur.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            throw UnpackError(where, std::string("无法建立文件夹（") + system_error_text(errno) + "）");
        Fd next(::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) throw UnpackError(where, std::string("无法打开文件夹（") + system_error_text(errno) + "）");
        cur = std::move(next);
    }
    return cur;
}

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
    bool write(int root, const Planned& p)
    {
        std::string rel;
        for (const auto& c : p.parts) rel += (rel.empty() ? "" : "/") + c;
        if (p.dir) {
            open_folder(root, p.parts, p.parts.size(), rel);
            return true;
        }
        Fd dir = open_folder(root, p.parts, p.parts.size() - 1, rel);
        Fd out(::openat(dir.fd, p.parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0) throw UnpackError(zip_path, "无法写入“" + rel + "”（" + system_error_text(errno) + "）");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(za, p.index, 0), &zip_fclose);
        if (!in) throw UnpackError(zip_path, "无法读取条目“" + rel + "”（libzip 错误 " + std::to_string(zip_error_code_zip(zip_get_error(za))) + "）");
        zip_uint64_t got = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.get(), 1 << 20);
            if (n < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(in.get()));
                if (code == ZIP_ER_CRC) throw UnpackError(zip_path, "条目“" + rel + "”的校验和不符，拒绝解压");
                throw UnpackError(zip_path, "条目“" + rel + "”的数据与记录的大小不符或已损坏（libzip 错误 " +
                                                std::to_string(code) + "），拒绝解压");
            }
            if (n == 0) break;
            got += zip_uint64_t(n);
            if (got > p.size) throw UnpackError(zip_path, "条目“" + rel + "”的数据比记录的大小更多，拒绝解压");
            for (zip_int64_t off = 0; off < n;) {
                const ssize_t w = ::write(out.fd, buffer.get() + off, std::size_t(n - off));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) throw UnpackError(zip_path, "无法写入“" + rel + "”（" + system_error_text(errno) + "）");
                off += w;
            }
            done += zip_uint64_t(n);
            if (!report(rel, false)) return false;
        }
        if (got != p.size) throw UnpackError(zip_path, "条目“" + rel + "”的数据比记录的大小更少，拒绝解压");
        ::fchmod(out.fd, p.mode);
        if (p.mtime > 0) {
            const struct timespec times[2] = {{p.mtime, 0}, {p.mtime, 0}};
            ::futimens(out.fd, times);
        }
        return true;
    }
};

}  // namespace

std::string zip_package_draft(const std::string& zip_path)
{
    Archive a;
    a.za = open_archive(zip_path, false);
    if (!a.za) return {};
    bool config = false;
    std::set<std::string> drafts;
    const zip_int64_t n = zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(a.za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        const std::string_view name = raw;
        if (name == "config.ini") config = true;
        const auto slash = name.find('/');
        if (slash != std::string_view::npos && slash > 0 && name.substr(slash + 1) == "draft_content.json")
            drafts.insert(std::string(name.substr(0, slash)));
    }
    return config && drafts.size() == 1 ? *drafts.begin() : std::string();
}

std::string unpack_package(const std::string& zip_path, const std::string& parent, Reporter& reporter)
{
    Archive a;
    a.za = open_archive(zip_path, true);
    zip_uint64_t total = 0;
    const std::vector<Planned> entries = plan(a.za, zip_path, total);

    std::error_code ec;
    const fs::space_info space = fs::space(to_path(parent), ec);
    if (!ec && space.available < total)
        throw UnpackError(zip_path, "素材文件夹所在磁盘空间不足：解压需要 " + size_text(total) + "，可用 " +
                                        size_text(space.available));

    const std::string folder = parent + "/" + temp_name("unzip");
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw UnpackError(folder, std::string("无法建立临时文件夹（") + system_error_text(errno) + "）");
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code e;
            if (!path.empty()) fs::remove_all(path, e);
        }
    } cleanup{folder};

    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) throw UnpackError(folder, std::string("无法打开临时文件夹（") + system_error_text(errno) + "）");
    Unpacker u{a.za, zip_path, reporter};
    u.total = total;
    if (!u.report(zip_path, true)) return {};
    for (const Planned& p : entries)
        if (!u.write(root.fd, p)) return {};
    u.report(zip_path, true);
    ::chmod(folder.c_str(), 0755);
    cleanup.path.clear();
    return folder;
}

}  // namespace clip::transfer
