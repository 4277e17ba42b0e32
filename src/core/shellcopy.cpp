#include "core/shellcopy.h"

#include "core/errortext.h"
#include "core/paths.h"
#include "core/tempname.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clip {

namespace {

constexpr std::uint64_t kDefaultChunk = 16ull << 20;
constexpr std::uint64_t kDefaultReportBytes = 64ull << 20;
constexpr std::uint64_t kMaxBuffer = 1ull << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr std::size_t kNameMax = 255;

std::atomic<std::uint64_t> g_chunk{kDefaultChunk};
std::atomic<std::uint64_t> g_report_bytes{kDefaultReportBytes};

std::string code_text(std::uint32_t code)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "SHFileOperation failed: 0x%08x", unsigned(code));
    return buf;
}

[[noreturn]] void fail(std::uint32_t code, const std::string& path, const std::string& what, int e = 0)
{
    std::string d = what + "：" + path;
    if (e) d += "（" + system_error_text(e) + "）";
    throw ShellCopyError(code, path, d);
}

// Errors of calls that create or rename a name in the destination.
[[noreturn]] void fail_name_op(const std::string& path, const std::string& what, int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT:
        fail(kCopyDiskFull, path, "磁盘空间不足，" + what, e);
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case ENOTDIR:
    case EEXIST:
    case EISDIR:
        fail(kCopyNameNotAllowed, path, "名称不被允许，" + what, e);
    default:
        fail(kCopyWriteError, path, what, e);
    }
}

[[noreturn]] void fail_write(const std::string& path, int e)
{
    if (e == ENOSPC || e == EDQUOT) fail(kCopyDiskFull, path, "磁盘空间不足，无法写入", e);
    fail(kCopyWriteError, path, "无法写入", e);
}

std::string parent_of(const std::string& abs)
{
    auto p = abs.rfind('/');
    return p == 0 || p == std::string::npos ? std::string("/") : abs.substr(0, p);
}

std::string name_of(const std::string& abs)
{
    auto p = abs.rfind('/');
    return p == std::string::npos ? abs : abs.substr(p + 1);
}

std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string unique_temp(const std::string& dir)
{
    return join(dir, temp_name("part"));
}

// A file or link being written under a temporary name; removed unless committed.
struct Temp {
    std::string path;
    int fd = -1;
    bool committed = false;
    Temp() = default;
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    ~Temp()
    {
        if (fd >= 0) ::close(fd);
        if (!committed && !path.empty()) ::unlink(path.c_str());
    }
};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

struct Item {
    enum Kind : unsigned char { Dir, File };
    Kind kind;
    std::string rel;
    struct stat st;
};

struct Top {
    std::string src, target;
    struct stat st;
    std::vector<Item> items;  // folder sources: every entry below, each folder before its contents
    std::uint64_t bytes = 0;
};

enum class Outcome { Done, Skipped, Cancelled };

class Engine {
public:
    Engine(Reporter& r, LeftOut* left_out) : rep_(r), left_out_(left_out), start_(Clock::now()), last_(start_) {}

    bool run(const std::vector<std::string>& raw_sources, const std::string& raw_destination);

private:
    using Clock = std::chrono::steady_clock;

    void plan_folder(Top& top);
    bool copy_top(Top& top);
    Outcome copy_file(const std::string& src, const struct stat& planned, const std::string& target, bool inner);
    Outcome check_existing(const std::string& src, const struct stat& src_st, const std::string& target,
                           bool& replace);
    bool copy_data(int in, int out, const std::string& src, const std::string& target, std::uint64_t size);
    bool read_write(int in, int out, const std::string& src, const std::string& target);
    Outcome commit(Temp& tmp, const std::string& src, const std::string& target, bool replace);
    ConflictAnswer decide(ConflictKind kind, const std::string& src, const std::string& target);
    std::string temp_in(const std::string& dir);
    void make_folders(const std::string& dir);
    void make_folder(const std::string& dir, const struct stat& src_st);
    void finish_folders();
    bool report(bool force);
    void add_done(std::uint64_t n)
    {
        done_ += n;
        since_report_ += n;
    }

    struct Created {
        std::string path;
        struct stat st;
    };

    Reporter& rep_;
    LeftOut* left_out_;
    Clock::time_point start_, last_;
    std::uint64_t total_ = 0, done_ = 0, since_report_ = 0;
    std::uint64_t chunk_ = g_chunk.load(), report_bytes_ = g_report_bytes.load();
    std::string current_;
    std::optional<ConflictAnswer> all_replace_, all_merge_;
    std::unique_ptr<char[]> buffer_;
    std::vector<Created> created_;
    std::set<std::string> swept_;
};

// A temporary name in a destination folder; the folder's leftovers of killed
// runs go first, once per call.
std::string Engine::temp_in(const std::string& dir)
{
    if (swept_.insert(dir).second) remove_stale_temps(dir);
    return unique_temp(dir);
}

bool Engine::report(bool force)
{
    auto now = Clock::now();
    if (!force && now - last_ < kReportInterval && since_report_ < report_bytes_) return true;
    last_ = now;
    since_report_ = 0;
    total_ = std::max(total_, done_);
    CopyProgress p;
    p.current = current_;
    p.bytes_done = done_;
    p.bytes_total = total_;
    p.seconds = std::chrono::duration<double>(now - start_).count();
    return rep_.progress(p);
}

ConflictAnswer Engine::decide(ConflictKind kind, const std::string& src, const std::string& target)
{
    auto& remembered = kind == ConflictKind::ReplaceFile ? all_replace_ : all_merge_;
    if (remembered) return *remembered;
    ConflictReply r = rep_.ask_conflict(kind, src, target);
    if (r.apply_to_all) remembered = r.answer;
    // The question may have waited long for the user; that time is no copy time.
    last_ = Clock::now();
    return r.answer;
}

void Engine::make_folders(const std::string& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail(kCopyNameNotAllowed, dir, "路径中有同名文件，无法建立文件夹");
    }
    if (errno != ENOENT) fail_name_op(dir, "无法访问文件夹", errno);
    if (dir != "/") make_folders(parent_of(dir));
    if (name_of(dir).size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail_name_op(dir, "无法建立文件夹", errno);
}

void Engine::make_folder(const std::string& dir, const struct stat& src_st)
{
    if (name_of(dir).size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    // Owner write access while we fill it; the source's mode comes at the end.
    if (::mkdir(dir.c_str(), (src_st.st_mode & 0777) | S_IRWXU) != 0) fail_name_op(dir, "无法建立文件夹", errno);
    created_.push_back({dir, src_st});
}

void Engine::finish_folders()
{
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        ::chmod(it->path.c_str(), it->st.st_mode & 0777);
        const struct timespec times[2] = {it->st.st_atim, it->st.st_mtim};
        ::utimensat(AT_FDCWD, it->path.c_str(), times, 0);
    }
    created_.clear();
}

void Engine::plan_folder(Top& top)
{
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        std::string rel = std::move(pending.back());
        pending.pop_back();
        std::string abs = rel.empty() ? top.src : top.src + "/" + rel;
        // Below the source, a folder that became a link since it was listed is not entered.
        int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
        DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!d) {
            int e = errno;
            if (fd >= 0) ::close(fd);
            if (!rel.empty() && e == ELOOP) {
                if (left_out_) left_out_->add(LeftOutKind::Link, abs);
                continue;
            }
            fail(kCopyReadError, abs, "无法读取文件夹", e);
        }
        std::vector<Item> here;
        int err = 0;
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(d);
            if (!e) {
                err = errno;
                break;
            }
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if (is_temp_name(std::string(n))) continue;  // work in progress of some run, never content
            Item it;
            it.rel = rel.empty() ? std::string(n) : rel + "/" + std::string(n);
            if (::fstatat(::dirfd(d), e->d_name, &it.st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            if (S_ISDIR(it.st.st_mode)) {
                it.kind = Item::Dir;
            } else if (S_ISREG(it.st.st_mode)) {
                it.kind = Item::File;
            } else {
                // A link may lead anywhere (the home folder, itself, nowhere): never
                // followed, never copied. Devices, pipes and sockets hold no file data.
                if (left_out_)
                    left_out_->add(S_ISLNK(it.st.st_mode) ? LeftOutKind::Link : LeftOutKind::NotAFile,
                                   top.src + "/" + it.rel);
                continue;
            }
            here.push_back(std::move(it));
        }
        ::closedir(d);
        if (err) fail(kCopyReadError, abs, "无法读取文件夹", err);
        std::sort(here.begin(), here.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });
        for (auto it = here.rbegin(); it != here.rend(); ++it)
            if (it->kind == Item::Dir) pending.push_back(it->rel);
        for (auto& it : here) {
            if (it.kind == Item::File) top.bytes += std::uint64_t(it.st.st_size);
            top.items.push_back(std::move(it));
        }
    }
}

Outcome Engine::check_existing(const std::string& src, const struct stat& src_st, const std::string& target,
                               bool& replace)
{
    replace = false;
    if (name_of(target).size() > kNameMax) fail(kCopyNameNotAllowed, target, "名称过长", ENAMETOOLONG);
    struct stat ts;
    if (::lstat(target.c_str(), &ts) != 0) {
        if (errno == ENOENT) return Outcome::Done;
        fail_name_op(target, "无法访问目标", errno);
    }
    if (S_ISDIR(ts.st_mode)) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件夹");
    if (same_file(ts, src_st)) fail(kCopyNameNotAllowed, target, "不能把文件复制到它自己上");
    switch (decide(ConflictKind::ReplaceFile, src, target)) {
    case ConflictAnswer::Replace:
        replace = true;
        return Outcome::Done;
    case ConflictAnswer::Skip:
        return Outcome::Skipped;
    case ConflictAnswer::Cancel:
        break;
    }
    return Outcome::Cancelled;
}

Outcome Engine::commit(Temp& tmp, const std::string& src, const std::string& target, bool replace)
{
    if (!replace) {
        // A name that appeared while we copied is still asked about, never overwritten blindly.
        if (::renameat2(AT_FDCWD, tmp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            tmp.committed = true;
            return Outcome::Done;
        }
        int e = errno;
        if (e == EEXIST) {
            struct stat src_st;
            if (::lstat(src.c_str(), &src_st) != 0) std::memset(&src_st, 0, sizeof src_st);
            Outcome o = check_existing(src, src_st, target, replace);
            if (o != Outcome::Done) return o;
        } else if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
            fail_name_op(target, "无法建立文件", e);
        }
    }
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) fail_name_op(target, "无法建立文件", errno);
    tmp.committed = true;
    return Outcome::Done;
}

bool Engine::read_write(int in, int out, const std::string& src, const std::string& target)
{
    std::size_t size = std::size_t(std::min(chunk_, kMaxBuffer));
    if (!buffer_) buffer_.reset(new char[kMaxBuffer]);
    for (;;) {
        ssize_t n = ::read(in, buffer_.get(), size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(kCopyReadError, src, "无法读取文件", errno);
        }
        if (n == 0) return true;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buffer_.get() + off, std::size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail_write(target, errno);
            }
            off += w;
        }
        add_done(std::uint64_t(n));
        if (!report(false)) return false;
    }
}

bool Engine::copy_data(int in, int out, const std::string& src, const std::string& target, std::uint64_t size)
{
    bool first = true;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(chunk_), 0);
        if (n < 0) {
            int e = errno;
            if (e == EINTR) continue;
            if (e == ENOSPC || e == EDQUOT || e == EFBIG) fail_write(target, e);
            // Cross-device, unsupported, or an error that the plain loop names precisely.
            return read_write(in, out, src, target);
        }
        if (n == 0) {
            // Some file systems report nothing for files that do hold data.
            if (first && size > 0) return read_write(in, out, src, target);
            return true;
        }
        first = false;
        add_done(std::uint64_t(n));
        if (!report(false)) return false;
    }
}

Outcome Engine::copy_file(const std::string& src, const struct stat& planned, const std::string& target, bool inner)
{
    bool replace = false;
    Outcome o = check_existing(src, planned, target, replace);
    if (o == Outcome::Skipped) add_done(std::uint64_t(planned.st_size));
    if (o != Outcome::Done) return o;

    // A file inside a folder that was swapped for a link since the listing is not followed.
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | (inner ? O_NOFOLLOW : 0)));
    if (in.fd < 0) {
        if (errno == ENOENT) fail(kCopySourceMissing, src, "源文件不存在", ENOENT);
        if (inner && errno == ELOOP) {
            if (left_out_) left_out_->add(LeftOutKind::Link, src);
            add_done(std::uint64_t(planned.st_size));
            return Outcome::Skipped;
        }
        fail(kCopyReadError, src, "无法打开文件", errno);
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) fail(kCopyReadError, src, "无法读取文件", errno);
    if (!S_ISREG(st.st_mode)) fail(kCopyReadError, src, "不是普通文件");

    const std::string dir = parent_of(target);
    Temp tmp;
    for (int tries = 0; tmp.fd < 0; ++tries) {
        tmp.path = temp_in(dir);
        tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (tmp.fd < 0) {
            int e = errno;
            tmp.path.clear();
            if (e != EEXIST || tries > 100) fail_name_op(target, "无法建立文件", e);
        }
    }
    const std::uint64_t before = done_;
    if (!copy_data(in.fd, tmp.fd, src, target, std::uint64_t(st.st_size))) return Outcome::Cancelled;
    // Keep the totals honest when the file changed size since it was counted.
    if (done_ - before < std::uint64_t(planned.st_size)) total_ -= std::uint64_t(planned.st_size) - (done_ - before);

    ::fchmod(tmp.fd, st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(tmp.fd, times);
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail_write(target, errno);
    return commit(tmp, src, target, replace);
}

bool Engine::copy_top(Top& top)
{
    if (!S_ISDIR(top.st.st_mode)) {
        make_folders(parent_of(top.target));
        current_ = top.src;
        if (!report(false)) return false;
        Outcome o = copy_file(top.src, top.st, top.target, false);
        return o != Outcome::Cancelled;
    }

    struct stat ts;
    if (::stat(top.target.c_str(), &ts) == 0) {
        if (!S_ISDIR(ts.st_mode)) fail(kCopyNameNotAllowed, top.target, "目标位置已有同名文件，无法建立文件夹");
        switch (decide(ConflictKind::MergeFolder, top.src, top.target)) {
        case ConflictAnswer::Replace:
            break;
        case ConflictAnswer::Skip:
            add_done(top.bytes);
            return report(false);
        case ConflictAnswer::Cancel:
            return false;
        }
    } else if (errno == ENOENT) {
        make_folders(parent_of(top.target));
        make_folder(top.target, top.st);
    } else {
        fail_name_op(top.target, "无法访问目标", errno);
    }

    for (const Item& it : top.items) {
        const std::string src = top.src + "/" + it.rel;
        const std::string target = top.target + "/" + it.rel;
        if (it.kind == Item::Dir) {
            struct stat ds;
            if (::lstat(target.c_str(), &ds) == 0) {
                if (!S_ISDIR(ds.st_mode)) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件，无法建立文件夹");
            } else if (errno == ENOENT) {
                make_folder(target, it.st);
            } else {
                fail_name_op(target, "无法访问目标", errno);
            }
            continue;
        }
        current_ = src;
        if (!report(false)) return false;
        Outcome o = copy_file(src, it.st, target, true);
        if (o == Outcome::Cancelled) return false;
    }
    finish_folders();
    return true;
}

bool Engine::run(const std::vector<std::string>& raw_sources, const std::string& raw_destination)
{
    if (raw_sources.empty()) fail(kCopySourceMissing, std::string(), "没有要复制的文件");

    std::string destination;
    std::vector<Top> tops(raw_sources.size());
    try {
        destination = make_absolute(raw_destination);
        for (std::size_t i = 0; i < raw_sources.size(); ++i) {
            if (raw_sources[i].empty()) fail(kCopySourceMissing, raw_sources[i], "源路径为空");
            tops[i].src = make_absolute(raw_sources[i]);
        }
    } catch (const std::system_error& e) {
        fail(kCopySourceMissing, raw_destination, "无法确定工作目录", e.code().value());
    }

    // Every source is checked before anything is copied.
    for (Top& t : tops) {
        if (::stat(t.src.c_str(), &t.st) != 0) {
            int e = errno;
            if (e == ENAMETOOLONG) fail(kCopyNameNotAllowed, t.src, "名称过长", e);
            if (e == ENOENT || e == ENOTDIR || e == ELOOP) fail(kCopySourceMissing, t.src, "源文件不存在", e);
            fail(kCopyReadError, t.src, "无法读取源", e);
        }
        if (!S_ISDIR(t.st.st_mode) && !S_ISREG(t.st.st_mode))
            fail(kCopyReadError, t.src, "源既不是文件也不是文件夹");
        if (t.src == "/") fail(kCopyNameNotAllowed, t.src, "不能复制根文件夹");
    }

    struct stat ds;
    bool dest_exists = ::stat(destination.c_str(), &ds) == 0;
    bool dest_is_dir = dest_exists && S_ISDIR(ds.st_mode);
    for (Top& t : tops) {
        if (dest_is_dir || (tops.size() > 1 && !dest_exists)) t.target = join(destination, name_of(t.src));
        else if (tops.size() == 1 && (!dest_exists || !S_ISDIR(t.st.st_mode))) t.target = destination;
        else fail(kCopyNameNotAllowed, destination, "目标是文件，不是文件夹");
        if (!S_ISDIR(t.st.st_mode)) continue;
        // A folder never goes into itself or below itself, whatever the path spelling.
        for (std::string p = t.target;; p = parent_of(p)) {
            struct stat ps;
            if (::stat(p.c_str(), &ps) == 0 && same_file(ps, t.st))
                fail(kCopyNameNotAllowed, t.target, "不能把文件夹复制到它自己里面");
            if (p == "/") break;
        }
    }
    for (Top& t : tops) {
        if (S_ISDIR(t.st.st_mode)) plan_folder(t);
        else t.bytes = std::uint64_t(t.st.st_size);
        total_ += t.bytes;
    }

    current_ = tops.front().src;
    if (!report(true)) return false;
    if (tops.size() > 1) make_folders(destination);
    for (Top& t : tops)
        if (!copy_top(t)) return false;
    done_ = std::max(done_, total_);
    report(true);  // the work is done; a cancel now changes nothing
    return true;
}

}  // namespace

ShellCopyError::ShellCopyError(std::uint32_t code, std::string path, std::string detail)
    : FileError(CustomWhat{code_text(code)}, std::move(path),
                (detail.empty() ? std::string("复制失败") : detail) + "。" + code_text(code)),
      code_(code), detail_(std::move(detail))
{
}

OperationError copy_failure(const std::string& draft, const std::string& source, const ShellCopyError& e)
{
    return OperationError(draft, e.file().empty() ? source : e.file(), e.cause());
}

bool win32_shell_copy(const std::string& source, const std::string& destination, Reporter& reporter,
                      LeftOut* left_out)
{
    return win32_shell_copy(std::vector<std::string>{source}, destination, reporter, left_out);
}

bool win32_shell_copy(const std::vector<std::string>& sources, const std::string& destination,
                      Reporter& reporter, LeftOut* left_out)
{
    Engine engine(reporter, left_out);
    return engine.run(sources, destination);
}

void set_copy_granularity(std::uint64_t chunk_bytes, std::uint64_t report_bytes)
{
    g_chunk = chunk_bytes ? chunk_bytes : kDefaultChunk;
    g_report_bytes = report_bytes ? report_bytes : kDefaultReportBytes;
}

}  // namespace clip
