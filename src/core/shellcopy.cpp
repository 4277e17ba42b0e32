#include "core/shellcopy.h"

#include "core/errortext.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/tempname.h"
#include "core/u8path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile  // a Win32 macro; ours is ConflictKind::ReplaceFile
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace clip {

namespace {

#ifdef _WIN32
constexpr int kQuotaExceeded = ENOSPC;  // Windows reports quotas as a full disk
constexpr char kSep = '\\';
bool is_sep(char c) { return c == '\\' || c == '/'; }
#else
constexpr int kQuotaExceeded = EDQUOT;
constexpr char kSep = '/';
bool is_sep(char c) { return c == '/'; }
#endif

constexpr std::uint64_t kDefaultChunk = 16ull << 20;
constexpr std::uint64_t kDefaultReportBytes = 64ull << 20;
constexpr std::uint64_t kMaxBuffer = 1ull << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr std::int64_t kReportIntervalNs = 100'000'000;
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
#ifndef _WIN32
    case EDQUOT:
#endif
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
    if (e == ENOSPC || e == kQuotaExceeded) fail(kCopyDiskFull, path, "磁盘空间不足，无法写入", e);
    fail(kCopyWriteError, path, "无法写入", e);
}

// Length of the root of an absolute path made by make_absolute: "/", "C:\\" or "\\\\server\\share".
std::size_t root_length(const std::string& abs)
{
#ifdef _WIN32
    if (abs.size() >= 2 && abs[1] == ':') return std::min<std::size_t>(3, abs.size());
    if (abs.size() >= 2 && is_sep(abs[0]) && is_sep(abs[1])) {
        std::size_t share = abs.find_first_of("\\/", 2);
        if (share == std::string::npos) return abs.size();
        std::size_t end = abs.find_first_of("\\/", share + 1);
        return end == std::string::npos ? abs.size() : end;
    }
#endif
    return abs.empty() ? 0 : 1;
}

bool is_root(const std::string& abs) { return abs.size() <= root_length(abs); }

std::string parent_of(const std::string& abs)
{
    const std::size_t root = root_length(abs);
    std::size_t p = abs.size();
    while (p > root && !is_sep(abs[p - 1])) --p;
    if (p <= root) return abs.substr(0, root);
    return abs.substr(0, p - 1);
}

std::string name_of(const std::string& abs)
{
    std::size_t p = abs.size();
    while (p > 0 && !is_sep(abs[p - 1])) --p;
    return abs.substr(p);
}

std::string join(const std::string& dir, const std::string& name)
{
    return !dir.empty() && is_sep(dir.back()) ? dir + name : dir + kSep + name;
}

// ---- The engine's few calls to the file system, on POSIX or Win32 ----

struct Info {
    enum Kind : unsigned char { None, Dir, File, Link, Other };
    Kind kind = None;
    std::uint64_t size = 0;
    unsigned mode = 0;  // POSIX permission bits
    std::uint64_t dev = 0, ino = 0;
#ifdef _WIN32
    FILETIME atime{}, mtime{};
#else
    struct timespec atime{}, mtime{};
#endif
};

bool same_file(const Info& a, const Info& b) { return a.dev == b.dev && a.ino == b.ino; }

#ifdef _WIN32
std::wstring wide(const std::string& p) { return platform::widen(p); }

// Win32 errors as the errno values the engine's messages and codes go by.
int map_error(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EIO;
    }
}

int last_error() { return map_error(::GetLastError()); }

std::uint64_t join64(DWORD hi, DWORD lo) { return (std::uint64_t(hi) << 32) | lo; }

void fill(Info& info, DWORD attributes, std::uint64_t size, const FILETIME& atime, const FILETIME& mtime)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) info.kind = Info::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) info.kind = Info::Dir;
    else info.kind = Info::File;
    info.size = info.kind == Info::File ? size : 0;
    info.mode = attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    info.atime = atime;
    info.mtime = mtime;
}

int get_info(const std::string& path, Info& info, bool follow)
{
    info = Info{};
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // A file open elsewhere without sharing still has attributes to read.
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (e == ERROR_SHARING_VIOLATION && ::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) {
            fill(info, a.dwFileAttributes, join64(a.nFileSizeHigh, a.nFileSizeLow), a.ftLastAccessTime, a.ftLastWriteTime);
            return 0;
        }
        return map_error(e);
    }
    BY_HANDLE_FILE_INFORMATION bh;
    const bool ok = ::GetFileInformationByHandle(h, &bh);
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return map_error(e);
    fill(info, bh.dwFileAttributes, join64(bh.nFileSizeHigh, bh.nFileSizeLow), bh.ftLastAccessTime, bh.ftLastWriteTime);
    info.dev = bh.dwVolumeSerialNumber;
    info.ino = join64(bh.nFileIndexHigh, bh.nFileIndexLow);
    if (info.ino == 0) info.ino = ~std::uint64_t(0) ^ std::hash<std::string>{}(path);  // no IDs: only a path is itself
    return 0;
}

int list_dir(const std::string& dir, std::vector<std::pair<std::string, Info>>& out, bool nofollow)
{
    if (nofollow) {
        Info self;
        if (get_info(dir, self, false) == 0 && self.kind == Info::Link) return ELOOP;
    }
    WIN32_FIND_DATAW d;
    const HANDLE h = ::FindFirstFileExW(wide(join(dir, "*")).c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                        nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    do {
        const std::wstring_view n = d.cFileName;
        if (n == L"." || n == L"..") continue;
        Info info;
        fill(info, d.dwFileAttributes, join64(d.nFileSizeHigh, d.nFileSizeLow), d.ftLastAccessTime, d.ftLastWriteTime);
        out.emplace_back(platform::narrow(n), info);
    } while (::FindNextFileW(h, &d));
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    return e == ERROR_NO_MORE_FILES ? 0 : map_error(e);
}

int make_dir(const std::string& dir, unsigned)
{
    return ::CreateDirectoryW(wide(dir).c_str(), nullptr) ? 0 : last_error();
}

void set_times(const std::string& path, const Info& info)
{
    const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    ::SetFileTime(h, nullptr, &info.atime, &info.mtime);
    ::CloseHandle(h);
}

void finish_dir(const std::string& dir, const Info& info) { set_times(dir, info); }

void remove_file(const std::string& path) { ::DeleteFileW(wide(path).c_str()); }

// 0, EEXIST when the target exists, or another error.
int rename_noreplace(const std::string& from, const std::string& to)
{
    return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) ? 0 : last_error();
}

int rename_replace(const std::string& from, const std::string& to)
{
    return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_error();
}
#else
void fill(Info& info, const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) info.kind = Info::Dir;
    else if (S_ISREG(st.st_mode)) info.kind = Info::File;
    else if (S_ISLNK(st.st_mode)) info.kind = Info::Link;
    else info.kind = Info::Other;
    info.size = std::uint64_t(st.st_size);
    info.mode = unsigned(st.st_mode) & 07777u;
    info.dev = std::uint64_t(st.st_dev);
    info.ino = std::uint64_t(st.st_ino);
    info.atime = st.st_atim;
    info.mtime = st.st_mtim;
}

int get_info(const std::string& path, Info& info, bool follow)
{
    info = Info{};
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    fill(info, st);
    return 0;
}

int list_dir(const std::string& dir, std::vector<std::pair<std::string, Info>>& out, bool nofollow)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0));
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return e;
    }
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
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        Info info;
        fill(info, st);
        out.emplace_back(std::string(n), info);
    }
    ::closedir(d);
    return err;
}

int make_dir(const std::string& dir, unsigned mode) { return ::mkdir(dir.c_str(), mode) == 0 ? 0 : errno; }

void finish_dir(const std::string& dir, const Info& info)
{
    ::chmod(dir.c_str(), info.mode & 0777);
    const struct timespec times[2] = {info.atime, info.mtime};
    ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

int rename_noreplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP ? ENOSYS : e;
}

int rename_replace(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

#endif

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
#ifndef _WIN32
        if (fd >= 0) ::close(fd);
#endif
        if (!committed && !path.empty()) remove_file(path);
    }
};

#ifndef _WIN32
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
#endif

struct Item {
    enum Kind : unsigned char { Dir, File };
    Kind kind;
    std::string rel;
    Info st;
};

struct Top {
    std::string src, target;
    Info st;
    std::vector<Item> items;  // folder sources: every entry below, each folder before its contents
    std::uint64_t bytes = 0;
    bool target_was_free = false;  // a file whose target did not exist when the job was planned
};

enum class Outcome { Done, Skipped, Cancelled };

constexpr std::uint64_t kNoSeq = ~std::uint64_t(0);

struct Created {
    std::string path;
    Info st;
};

// One copy with its own rules and its own "for all" answers, as one call of
// the shell would have them.
struct Job {
    std::vector<std::string> raw_sources;
    std::string raw_destination, destination;
    std::vector<Top> tops;
    std::exception_ptr error;  // found while planning; raised when the job's turn comes
    std::optional<ConflictAnswer> all_replace, all_merge;
    std::vector<Created> created;
    // Files after the first one the user cancelled are dropped even when already copied.
    std::atomic<std::uint64_t> cancel_at{kNoSeq};
    bool dispatched = false;  // every file handed out
    bool cancelled = false;   // guarded by the engine's lock
};

// One file handed to a worker, after its question (if any) was answered.
struct Task {
    Job* job = nullptr;
    std::uint64_t seq = 0;  // the order a one-thread run would copy in
    std::string src, target;
    Info planned;
    bool replace = false, inner = false;
};

// Copies a batch of jobs. Folders are made, and questions asked, on the
// calling thread in the order a one-thread run would; file data is copied by
// a few workers. Every call to the reporter is made one at a time, and
// progress is never reported while a question is open.
class Engine {
public:
    Engine(Reporter& r, LeftOut* left_out) : rep_(r), left_out_(left_out), start_(Clock::now()) {}
    ~Engine() { stop_workers(); }

    std::vector<bool> run(std::vector<Job>& jobs);

private:
    using Clock = std::chrono::steady_clock;

    void prepare(Job& job);
    void plan_folder(Top& top);
    bool dispatch_top(Job& job, Top& top);
    bool dispatch_file(Job& job, const std::string& src, const Info& planned, const std::string& target, bool inner,
                       bool target_was_free = false);
    void hand_out(Task task);
    void work();
    void drain();
    void stop_workers();
    void raise_worker_error();
    Outcome transfer(const Task& t);
    Outcome check_existing(Job& job, const std::string& src, const Info& src_st, const std::string& target,
                           bool& replace);
#ifdef _WIN32
    struct Win32Call {
        Engine* engine;
        const Task* task;
        std::uint64_t file_done = 0;
        bool cancelled = false;
    };
    static DWORD CALLBACK on_progress(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                      HANDLE, HANDLE, LPVOID call);
#else
    bool copy_data(int in, int out, const Task& t, std::uint64_t size);
    bool read_write(int in, int out, const Task& t);
#endif
    bool go_on(const Task& t) const
    {
        return !stop_.load(std::memory_order_relaxed) && t.seq <= t.job->cancel_at.load(std::memory_order_relaxed);
    }
    Outcome commit(Temp& tmp, const Task& t);
    Outcome ask_about_taken_name(const Task& t, bool& replace);
#ifndef _WIN32
    Outcome close_linked(Temp& tmp, const Task& t);
#endif
    ConflictAnswer decide(Job& job, ConflictKind kind, const std::string& src, const std::string& target);
    void sweep(const std::string& dir);
    void make_folders(const std::string& dir);
    void make_folders_uncached(const std::string& dir);
    void make_folder(Job& job, const std::string& dir, const Info& src_st);
    // `file`: the file the report names (else the last one named).
    bool report(bool force, const std::string* file = nullptr);
    void add_done(std::uint64_t n)
    {
        done_.fetch_add(n, std::memory_order_relaxed);
        since_report_.fetch_add(n, std::memory_order_relaxed);
    }
    std::int64_t now_ns() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
    // No report is due: the common case, checked without the lock.
    bool quiet(std::int64_t now) const
    {
        return now - last_ns_.load(std::memory_order_relaxed) < kReportIntervalNs &&
               since_report_.load(std::memory_order_relaxed) < report_bytes_;
    }
    void cancel_job(Job& job, std::uint64_t seq)
    {
        std::uint64_t at = job.cancel_at.load();
        while (seq < at && !job.cancel_at.compare_exchange_weak(at, seq)) {
        }
        std::lock_guard l(m_);
        job.cancelled = true;
    }

    Reporter& rep_;
    LeftOut* left_out_;
    const std::uint64_t chunk_ = g_chunk.load(), report_bytes_ = g_report_bytes.load();

    // Guarded by m_.
    std::mutex m_;
    const Clock::time_point start_;
    std::uint64_t total_ = 0;
    // Counted by every worker without the lock.
    std::atomic<std::uint64_t> done_{0}, since_report_{0};
    std::atomic<std::int64_t> last_ns_{0};  // since start_, of the last report or answer
    std::string current_;
    bool talking_ = false;    // a progress report or a question is with the reporter
    std::atomic<bool> cancelled_{false};  // a progress report answered false
    std::condition_variable talk_cv_;

    // Questions, one at a time, with each job's remembered answers.
    std::mutex ask_m_;

    // The workers and their queue, guarded by m_.
    std::vector<std::thread> workers_;
    std::deque<Task> queue_;
    std::size_t busy_ = 0, queue_cap_ = 0, idle_workers_ = 0;
    bool dispatcher_waits_ = false;
    bool closing_ = false;
    std::condition_variable work_cv_, idle_cv_;
    std::exception_ptr worker_error_;
    std::uint64_t worker_error_seq_ = kNoSeq;
    std::atomic<bool> stop_{false};  // a cancel of the whole batch or a failure: workers stop at their next piece

    std::uint64_t next_seq_ = 0;
    std::set<std::string> swept_;
    std::unordered_set<std::string> known_dirs_;  // folders this engine saw or made
};

unsigned copy_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 2u, 8u);
}

// A temporary name's folder loses the leftovers of killed runs first, once per engine.
void Engine::sweep(const std::string& dir)
{
    if (swept_.insert(dir).second) remove_stale_temps(dir);
}

bool Engine::report(bool force, const std::string* file)
{
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    std::int64_t now = now_ns();
    if (!force && quiet(now)) return true;
    std::unique_lock l(m_);
    if (cancelled_) return false;
    if (!force && quiet(now)) return true;  // another thread has just reported
    if (file) current_ = *file;
    if (talking_) {
        // The bytes go into the next report; a question is never interrupted.
        if (!force) return true;
        talk_cv_.wait(l, [&] { return !talking_; });
        if (cancelled_) return false;
    }
    talking_ = true;
    now = now_ns();
    last_ns_ = now;
    since_report_ = 0;
    total_ = std::max(total_, done_.load());
    CopyProgress p;
    p.current = current_;
    p.bytes_done = done_;
    p.bytes_total = total_;
    p.seconds = double(now) / 1e9;
    l.unlock();
    bool go = false;
    std::exception_ptr failure;
    try {
        go = rep_.progress(p);
    } catch (...) {
        failure = std::current_exception();
    }
    l.lock();
    talking_ = false;
    if (!go) {
        cancelled_ = true;
        stop_ = true;
        work_cv_.notify_all();
    }
    talk_cv_.notify_all();
    l.unlock();
    if (failure) std::rethrow_exception(failure);
    return go;
}

ConflictAnswer Engine::decide(Job& job, ConflictKind kind, const std::string& src, const std::string& target)
{
    std::lock_guard q(ask_m_);
    auto& remembered = kind == ConflictKind::ReplaceFile ? job.all_replace : job.all_merge;
    if (remembered) return *remembered;
    {
        std::unique_lock l(m_);
        talk_cv_.wait(l, [&] { return !talking_; });
        talking_ = true;
    }
    ConflictReply r;
    std::exception_ptr failure;
    try {
        r = rep_.ask_conflict(kind, src, target);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard l(m_);
        talking_ = false;
        // The question may have waited long for the user; that time is no copy time.
        last_ns_ = now_ns();
    }
    talk_cv_.notify_all();
    if (failure) std::rethrow_exception(failure);
    if (r.apply_to_all) remembered = r.answer;
    return r.answer;
}

void Engine::make_folders(const std::string& dir)
{
    if (known_dirs_.count(dir)) return;
    make_folders_uncached(dir);
    known_dirs_.insert(dir);
}

void Engine::make_folders_uncached(const std::string& dir)
{
    Info st;
    const int e = get_info(dir, st, true);
    if (e == 0) {
        if (st.kind == Info::Dir) return;
        fail(kCopyNameNotAllowed, dir, "路径中有同名文件，无法建立文件夹");
    }
    if (e != ENOENT) fail_name_op(dir, "无法访问文件夹", e);
    if (is_root(dir)) fail(kCopyNameNotAllowed, dir, "驱动器不存在", e);
    make_folders(parent_of(dir));
    if (name_of(dir).size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    if (const int m = make_dir(dir, 0777); m != 0 && m != EEXIST) fail_name_op(dir, "无法建立文件夹", m);
}

void Engine::make_folder(Job& job, const std::string& dir, const Info& src_st)
{
    if (name_of(dir).size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    // Owner write access while we fill it; the source's mode comes at the end.
    if (const int e = make_dir(dir, (src_st.mode & 0777) | 0700); e != 0) fail_name_op(dir, "无法建立文件夹", e);
    job.created.push_back({dir, src_st});
    known_dirs_.insert(dir);
}

void Engine::plan_folder(Top& top)
{
    std::vector<std::string> pending{std::string()};
    std::vector<std::pair<std::string, Info>> entries;
    while (!pending.empty()) {
        std::string rel = std::move(pending.back());
        pending.pop_back();
        std::string abs = rel.empty() ? top.src : join(top.src, rel);
        entries.clear();
        // Below the source, a folder that became a link since it was listed is not entered.
        if (const int err = list_dir(abs, entries, !rel.empty()); err != 0) {
            if (!rel.empty() && err == ELOOP) {
                if (left_out_) left_out_->add(LeftOutKind::Link, abs);
                continue;
            }
            fail(kCopyReadError, abs, "无法读取文件夹", err);
        }
        std::vector<Item> here;
        for (auto& [name, info] : entries) {
            if (is_temp_name(name)) continue;  // work in progress of some run, never content
            Item it;
            it.rel = rel.empty() ? name : rel + kSep + name;
            it.st = info;
            if (info.kind == Info::Dir) {
                it.kind = Item::Dir;
            } else if (info.kind == Info::File) {
                it.kind = Item::File;
            } else {
                // A link may lead anywhere (the home folder, itself, nowhere): never
                // followed, never copied. Devices, pipes and sockets hold no file data.
                if (left_out_)
                    left_out_->add(info.kind == Info::Link ? LeftOutKind::Link : LeftOutKind::NotAFile,
                                   join(top.src, it.rel));
                continue;
            }
            here.push_back(std::move(it));
        }
        std::sort(here.begin(), here.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });
        for (auto it = here.rbegin(); it != here.rend(); ++it)
            if (it->kind == Item::Dir) pending.push_back(it->rel);
        for (auto& it : here) {
            if (it.kind == Item::File) top.bytes += it.st.size;
            top.items.push_back(std::move(it));
        }
    }
}

Outcome Engine::check_existing(Job& job, const std::string& src, const Info& src_st, const std::string& target,
                               bool& replace)
{
    replace = false;
    if (name_of(target).size() > kNameMax) fail(kCopyNameNotAllowed, target, "名称过长", ENAMETOOLONG);
    Info ts;
    if (const int e = get_info(target, ts, false); e != 0) {
        if (e == ENOENT) return Outcome::Done;
        fail_name_op(target, "无法访问目标", e);
    }
    if (ts.kind == Info::Dir) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件夹");
    if (same_file(ts, src_st)) fail(kCopyNameNotAllowed, target, "不能把文件复制到它自己上");
    switch (decide(job, ConflictKind::ReplaceFile, src, target)) {
    case ConflictAnswer::Replace:
    case ConflictAnswer::Merge:
        replace = true;
        return Outcome::Done;
    case ConflictAnswer::Skip:
        return Outcome::Skipped;
    case ConflictAnswer::Cancel:
        break;
    }
    return Outcome::Cancelled;
}

// The target's name was taken while the file was copied: asked about like
// any conflict. Done when the commit goes on (replacing, if so answered).
Outcome Engine::ask_about_taken_name(const Task& t, bool& replace)
{
    Info src_st;
    if (get_info(t.src, src_st, false) != 0) src_st = Info{};
    const Outcome o = check_existing(*t.job, t.src, src_st, t.target, replace);
    if (o == Outcome::Cancelled) cancel_job(*t.job, t.seq);
    if (o != Outcome::Done) return o;
    return go_on(t) ? Outcome::Done : Outcome::Cancelled;
}

Outcome Engine::commit(Temp& tmp, const Task& t)
{
    if (!go_on(t)) return Outcome::Cancelled;
    bool replace = t.replace;
#ifndef _WIN32
    if (tmp.path.empty()) {
        // A file with no name yet: linking it in is the no-replace step, and the
        // one change the folder sees.
        if (!replace) {
            const int e = platform::link_unnamed(tmp.fd, t.target);
            if (e == 0) return close_linked(tmp, t);
            if (e != EEXIST) fail_name_op(t.target, "无法建立文件", e);
            if (const Outcome o = ask_about_taken_name(t, replace); o != Outcome::Done) return o;
        }
        // Replacing takes a temporary name first, so that the old file stays whole
        // until the rename.
        for (int tries = 0; tmp.path.empty(); ++tries) {
            tmp.path = unique_temp(parent_of(t.target));
            const int e = platform::link_unnamed(tmp.fd, tmp.path);
            if (e != 0) {
                tmp.path.clear();
                if (e != EEXIST || tries > 100) fail_name_op(t.target, "无法建立文件", e);
            }
        }
    }
    // Closed once it has a name, before that name is renamed to the target.
    if (tmp.fd >= 0) {
        const int fd = tmp.fd;
        tmp.fd = -1;
        if (::close(fd) != 0 && errno != EINTR) fail_write(t.target, errno);
    }
#endif
    if (!replace) {
        // A name that appeared while we copied is still asked about, never overwritten blindly.
        const int e = rename_noreplace(tmp.path, t.target);
        if (e == 0) {
            tmp.committed = true;
            return Outcome::Done;
        }
        if (e == EEXIST) {
            if (const Outcome o = ask_about_taken_name(t, replace); o != Outcome::Done) return o;
        } else if (e != ENOSYS) {
            fail_name_op(t.target, "无法建立文件", e);
        }
    }
    if (const int e = rename_replace(tmp.path, t.target); e != 0) fail_name_op(t.target, "无法建立文件", e);
    tmp.committed = true;
    return Outcome::Done;
}

#ifndef _WIN32
// The file already has its final name: a failing close (data the system could
// not write after all) takes the name away again.
Outcome Engine::close_linked(Temp& tmp, const Task& t)
{
    const int fd = tmp.fd;
    tmp.fd = -1;
    tmp.committed = true;
    if (::close(fd) != 0 && errno != EINTR) {
        const int e = errno;
        ::unlink(t.target.c_str());
        fail_write(t.target, e);
    }
    return Outcome::Done;
}
#endif

#ifdef _WIN32
DWORD CALLBACK Engine::on_progress(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                   HANDLE, HANDLE, LPVOID call)
{
    auto& c = *static_cast<Win32Call*>(call);
    const std::uint64_t now = std::uint64_t(done.QuadPart);
    if (now > c.file_done) {
        c.engine->add_done(now - c.file_done);
        c.file_done = now;
    }
    try {
        if (c.engine->go_on(*c.task) && c.engine->report(false, &c.task->src)) return PROGRESS_CONTINUE;
    } catch (...) {
        // A reporter that fails ends the copy like a cancel; nothing may unwind through the system.
    }
    c.cancelled = true;
    return PROGRESS_CANCEL;
}

Outcome Engine::transfer(const Task& t)
{
    // A file that was swapped for a link since the listing is not followed.
    Info now;
    if (t.inner && get_info(t.src, now, false) == 0 && now.kind == Info::Link) {
        if (left_out_) left_out_->add(LeftOutKind::Link, t.src);
        add_done(t.planned.size);
        return Outcome::Skipped;
    }
    Info st;
    if (const int e = get_info(t.src, st, true); e != 0) {
        if (e == ENOENT) fail(kCopySourceMissing, t.src, "源文件不存在", e);
        fail(kCopyReadError, t.src, "无法打开文件", e);
    }
    if (st.kind != Info::File) fail(kCopyReadError, t.src, "不是普通文件");

    const std::string dir = parent_of(t.target);
    Temp tmp;
    Win32Call call{this, &t};
    for (int tries = 0;; ++tries) {
        tmp.path = unique_temp(dir);
        call.file_done = 0;
        call.cancelled = false;
        BOOL cancel = FALSE;
        // The system keeps the file's times and attributes; the temporary name is never reused.
        if (::CopyFileExW(wide(t.src).c_str(), wide(tmp.path).c_str(), &Engine::on_progress, &call, &cancel,
                          COPY_FILE_FAIL_IF_EXISTS))
            break;
        const DWORD e = ::GetLastError();
        if (call.cancelled || e == ERROR_REQUEST_ABORTED) return Outcome::Cancelled;
        if ((e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) && tries < 100) continue;
        tmp.path.clear();  // CopyFileExW removes what it began
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            Info again;
            if (get_info(t.src, again, true) != 0) fail(kCopySourceMissing, t.src, "源文件不存在", ENOENT);
        }
        if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) fail_write(t.target, ENOSPC);
        fail_name_op(t.target, "无法复制文件", map_error(e));
    }
    if (call.file_done < t.planned.size) {
        std::lock_guard l(m_);
        total_ -= std::min(total_, t.planned.size - call.file_done);
    }
    if (!report(false)) return Outcome::Cancelled;
    return commit(tmp, t);
}

#else
bool Engine::read_write(int in, int out, const Task& t)
{
    thread_local std::unique_ptr<char[]> buffer;
    std::size_t size = std::size_t(std::min(chunk_, kMaxBuffer));
    if (!buffer) buffer.reset(new char[kMaxBuffer]);
    for (;;) {
        ssize_t n = ::read(in, buffer.get(), size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(kCopyReadError, t.src, "无法读取文件", errno);
        }
        if (n == 0) return true;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buffer.get() + off, std::size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail_write(t.target, errno);
            }
            off += w;
        }
        add_done(std::uint64_t(n));
        if (!report(false, &t.src) || !go_on(t)) return false;
    }
}

bool Engine::copy_data(int in, int out, const Task& t, std::uint64_t size)
{
    bool first = true;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(chunk_), 0);
        if (n < 0) {
            int e = errno;
            if (e == EINTR) continue;
            if (e == ENOSPC || e == EDQUOT || e == EFBIG) fail_write(t.target, e);
            // Cross-device, unsupported, or an error that the plain loop names precisely.
            return read_write(in, out, t);
        }
        if (n == 0) {
            // Some file systems report nothing for files that do hold data.
            if (first && size > 0) return read_write(in, out, t);
            return true;
        }
        first = false;
        add_done(std::uint64_t(n));
        if (!report(false, &t.src) || !go_on(t)) return false;
    }
}

Outcome Engine::transfer(const Task& t)
{
    // A file inside a folder that was swapped for a link since the listing is not followed.
    Fd in(::open(t.src.c_str(), O_RDONLY | O_CLOEXEC | (t.inner ? O_NOFOLLOW : 0)));
    if (in.fd < 0) {
        if (errno == ENOENT) fail(kCopySourceMissing, t.src, "源文件不存在", ENOENT);
        if (t.inner && errno == ELOOP) {
            if (left_out_) left_out_->add(LeftOutKind::Link, t.src);
            add_done(t.planned.size);
            return Outcome::Skipped;
        }
        fail(kCopyReadError, t.src, "无法打开文件", errno);
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0) fail(kCopyReadError, t.src, "无法读取文件", errno);
    if (!S_ISREG(st.st_mode)) fail(kCopyReadError, t.src, "不是普通文件");

    const std::string dir = parent_of(t.target);
    Temp tmp;
    tmp.fd = platform::open_unnamed(dir, 0600);
    for (int tries = 0; tmp.fd < 0; ++tries) {
        tmp.path = unique_temp(dir);
        tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (tmp.fd < 0) {
            int e = errno;
            tmp.path.clear();
            if (e != EEXIST || tries > 100) fail_name_op(t.target, "无法建立文件", e);
        }
    }
    if (!copy_data(in.fd, tmp.fd, t, std::uint64_t(st.st_size))) return Outcome::Cancelled;
    // Keep the totals honest when the file changed size since it was counted (other
    // workers add to the same count, so the file's own offset says what it held).
    const std::uint64_t copied = std::uint64_t(::lseek(tmp.fd, 0, SEEK_CUR));
    if (copied < t.planned.size) {
        std::lock_guard l(m_);
        total_ -= std::min(total_, t.planned.size - copied);
    }

    // The disk starts on the file now, beside the next copies, rather than all at the flush.
    platform::start_writeback(tmp.fd);
    ::fchmod(tmp.fd, st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(tmp.fd, times);
    return commit(tmp, t);
}

#endif

void Engine::work()
{
    std::unique_lock l(m_);
    for (;;) {
        if (!closing_ && queue_.empty()) {
            ++idle_workers_;
            work_cv_.wait(l, [&] { return closing_ || !queue_.empty(); });
            --idle_workers_;
        }
        if (queue_.empty()) return;
        Task t = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        if (dispatcher_waits_) idle_cv_.notify_all();  // room in the queue
        l.unlock();
        Outcome o = Outcome::Cancelled;
        std::exception_ptr failure;
        try {
            if (go_on(t) && report(false, &t.src)) o = transfer(t);
        } catch (...) {
            failure = std::current_exception();
        }
        l.lock();
        if (failure) {
            // The earliest failure in copy order is the one a one-thread run would have met.
            if (t.seq < worker_error_seq_) {
                worker_error_ = failure;
                worker_error_seq_ = t.seq;
            }
            stop_ = true;
        }
        if (o == Outcome::Cancelled) t.job->cancelled = true;
        --busy_;
        if (dispatcher_waits_) idle_cv_.notify_all();
    }
}

void Engine::hand_out(Task task)
{
    if (workers_.empty()) {
        // One thread: the file is copied here, at once, as it always was.
        const Outcome o = go_on(task) ? transfer(task) : Outcome::Cancelled;
        if (o == Outcome::Cancelled) {
            std::lock_guard l(m_);
            task.job->cancelled = true;
        }
        return;
    }
    std::unique_lock l(m_);
    for (;;) {
        if (queue_.size() < queue_cap_ || stop_) break;
        // Keep the progress moving while the workers are busy.
        dispatcher_waits_ = true;
        idle_cv_.wait_for(l, kReportInterval);
        dispatcher_waits_ = false;
        if (queue_.size() >= queue_cap_ && !stop_) {
            l.unlock();
            report(false);
            l.lock();
        }
    }
    if (stop_) {
        task.job->cancelled = true;
        return;
    }
    queue_.push_back(std::move(task));
    if (idle_workers_ > 0) work_cv_.notify_one();
}

void Engine::drain()
{
    std::unique_lock l(m_);
    while (!(queue_.empty() && busy_ == 0)) {
        dispatcher_waits_ = true;
        idle_cv_.wait_for(l, kReportInterval);
        dispatcher_waits_ = false;
        if (queue_.empty() && busy_ == 0) break;
        l.unlock();
        report(false);
        l.lock();
    }
}

void Engine::stop_workers()
{
    {
        std::lock_guard l(m_);
        closing_ = true;
    }
    work_cv_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
}

void Engine::raise_worker_error()
{
    std::exception_ptr e;
    {
        std::lock_guard l(m_);
        e = worker_error_;
    }
    if (e) std::rethrow_exception(e);
}

bool Engine::dispatch_file(Job& job, const std::string& src, const Info& planned, const std::string& target,
                           bool inner, bool target_was_free)
{
    const std::uint64_t seq = next_seq_++;
    if (!report(false, &src)) return false;
    bool replace = false;
    // A target seen missing a moment ago is not looked up again: should a file
    // appear there meanwhile, the rename that ends the copy still asks about it.
    Outcome o = Outcome::Done;
    if (!target_was_free) o = check_existing(job, src, planned, target, replace);
    else if (name_of(target).size() > kNameMax) fail(kCopyNameNotAllowed, target, "名称过长", ENAMETOOLONG);
    if (o == Outcome::Skipped) {
        add_done(planned.size);
        return true;
    }
    if (o == Outcome::Cancelled) {
        cancel_job(job, seq);
        return false;
    }
    sweep(parent_of(target));
    Task t;
    t.job = &job;
    t.seq = seq;
    t.src = src;
    t.target = target;
    t.planned = planned;
    t.replace = replace;
    t.inner = inner;
    hand_out(std::move(t));
    std::lock_guard l(m_);
    return !job.cancelled && !stop_;
}

// False when the job ended here (a Cancel answer, a cancel of the batch).
bool Engine::dispatch_top(Job& job, Top& top)
{
    if (top.st.kind != Info::Dir) {
        make_folders(parent_of(top.target));
        return dispatch_file(job, top.src, top.st, top.target, false, top.target_was_free);
    }

    Info ts;
    if (const int e = get_info(top.target, ts, true); e == 0) {
        if (ts.kind != Info::Dir) fail(kCopyNameNotAllowed, top.target, "目标位置已有同名文件，无法建立文件夹");
        switch (decide(job, ConflictKind::MergeFolder, top.src, top.target)) {
        case ConflictAnswer::Replace:
        case ConflictAnswer::Merge:
            break;
        case ConflictAnswer::Skip:
            add_done(top.bytes);
            return report(false);
        case ConflictAnswer::Cancel:
            cancel_job(job, next_seq_);
            return false;
        }
    } else if (e == ENOENT) {
        make_folders(parent_of(top.target));
        make_folder(job, top.target, top.st);
    } else {
        fail_name_op(top.target, "无法访问目标", e);
    }

    for (const Item& it : top.items) {
        const std::string target = join(top.target, it.rel);
        if (it.kind == Item::Dir) {
            Info ds;
            if (const int e = get_info(target, ds, false); e == 0) {
                if (ds.kind != Info::Dir) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件，无法建立文件夹");
            } else if (e == ENOENT) {
                make_folder(job, target, it.st);
            } else {
                fail_name_op(target, "无法访问目标", e);
            }
            continue;
        }
        if (!dispatch_file(job, join(top.src, it.rel), it.st, target, true)) return false;
    }
    return true;
}

// The checks and the listing of one job, before anything is copied.
void Engine::prepare(Job& job)
{
    if (job.raw_sources.empty()) fail(kCopySourceMissing, std::string(), "没有要复制的文件");

    std::vector<Top>& tops = job.tops;
    tops.resize(job.raw_sources.size());
    try {
        job.destination = make_absolute(job.raw_destination);
        for (std::size_t i = 0; i < job.raw_sources.size(); ++i) {
            if (job.raw_sources[i].empty()) fail(kCopySourceMissing, job.raw_sources[i], "源路径为空");
            tops[i].src = make_absolute(job.raw_sources[i]);
        }
    } catch (const std::system_error& e) {
        fail(kCopySourceMissing, job.raw_destination, "无法确定工作目录", e.code().value());
    }

    // Every source is checked before anything is copied.
    for (Top& t : tops) {
        if (const int e = get_info(t.src, t.st, true); e != 0) {
            if (e == ENAMETOOLONG) fail(kCopyNameNotAllowed, t.src, "名称过长", e);
            if (e == ENOENT || e == ENOTDIR || e == ELOOP) fail(kCopySourceMissing, t.src, "源文件不存在", e);
            fail(kCopyReadError, t.src, "无法读取源", e);
        }
        if (t.st.kind != Info::Dir && t.st.kind != Info::File)
            fail(kCopyReadError, t.src, "源既不是文件也不是文件夹");
        if (is_root(t.src)) fail(kCopyNameNotAllowed, t.src, "不能复制根文件夹");
    }

    Info ds;
    bool dest_exists = get_info(job.destination, ds, true) == 0;
    bool dest_is_dir = dest_exists && ds.kind == Info::Dir;
    for (Top& t : tops) {
        const bool is_dir = t.st.kind == Info::Dir;
        if (dest_is_dir || (tops.size() > 1 && !dest_exists)) t.target = join(job.destination, name_of(t.src));
        else if (tops.size() == 1 && (!dest_exists || !is_dir)) t.target = job.destination;
        else fail(kCopyNameNotAllowed, job.destination, "目标是文件，不是文件夹");
        t.target_was_free = !is_dir && t.target == job.destination && !dest_exists;
        if (!is_dir) continue;
        // A folder never goes into itself or below itself, whatever the path spelling.
        for (std::string p = t.target;; p = parent_of(p)) {
            Info ps;
            if (get_info(p, ps, true) == 0 && same_file(ps, t.st))
                fail(kCopyNameNotAllowed, t.target, "不能把文件夹复制到它自己里面");
            if (is_root(p)) break;
        }
    }
    for (Top& t : tops) {
        if (t.st.kind == Info::Dir) plan_folder(t);
        else t.bytes = t.st.size;
    }
}

std::vector<bool> Engine::run(std::vector<Job>& jobs)
{
    std::vector<bool> finished(jobs.size(), false);
    if (jobs.empty()) return finished;
    // The first job fails at once; a later one when its turn comes, after the jobs before it.
    prepare(jobs.front());
    auto prepare_rest = [&](std::atomic<std::size_t>& next) {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            try {
                prepare(jobs[i]);
            } catch (...) {
                jobs[i].error = std::current_exception();
                jobs[i].tops.clear();
            }
        }
    };
    std::atomic<std::size_t> next_job{1};
    if (jobs.size() > 256) {
        // Many small jobs (one per clip) are checked on several threads: each is a few lookups.
        std::vector<std::thread> helpers;
        try {
            for (unsigned i = 1; i < copy_threads(); ++i) helpers.emplace_back(prepare_rest, std::ref(next_job));
        } catch (...) {
            // Fewer helpers; this thread does the rest.
        }
        prepare_rest(next_job);
        for (auto& h : helpers) h.join();
    } else {
        prepare_rest(next_job);
    }
    std::size_t files = 0;
    for (Job& job : jobs) {
        for (const Top& t : job.tops) {
            total_ += t.bytes;
            files += t.st.kind == Info::Dir ? std::size_t(std::count_if(t.items.begin(), t.items.end(),
                                                                        [](const Item& i) { return i.kind == Item::File; }))
                                            : 1;
        }
    }

    current_ = jobs.front().tops.empty() ? std::string() : jobs.front().tops.front().src;
    if (!report(true)) return finished;

    const std::size_t threads = std::min<std::size_t>(copy_threads(), files);
    if (threads > 1) {
        queue_cap_ = threads * 4;
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    try {
        for (Job& job : jobs) {
            if (stop_) break;
            if (job.error) {
                drain();
                raise_worker_error();
                if (stop_) break;
                std::rethrow_exception(job.error);
            }
            if (job.tops.size() > 1) make_folders(job.destination);
            bool going = true;
            for (Top& t : job.tops)
                if (going) going = dispatch_top(job, t);
            job.dispatched = going;
        }
        drain();
    } catch (...) {
        stop_ = true;
        stop_workers();
        raise_worker_error();  // an earlier file's failure comes first
        throw;
    }
    stop_workers();
    raise_worker_error();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        finished[i] = job.dispatched && !job.cancelled;
        if (!finished[i]) continue;
        for (auto it = job.created.rbegin(); it != job.created.rend(); ++it) finish_dir(it->path, it->st);
    }
    if (cancelled_) return finished;
    {
        // Jobs the user cancelled alone end the batch all the same.
        std::lock_guard l(m_);
        done_ = std::max(done_.load(), total_);
    }
    report(true);  // the work is done; a cancel now changes nothing
    return finished;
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
    std::vector<Job> jobs(1);
    jobs[0].raw_sources = sources;
    jobs[0].raw_destination = destination;
    Engine engine(reporter, left_out);
    return engine.run(jobs).front();
}

std::vector<bool> shell_copy_batch(const std::vector<CopyJob>& batch, Reporter& reporter, LeftOut* left_out)
{
    std::vector<Job> jobs(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        jobs[i].raw_sources = batch[i].sources;
        jobs[i].raw_destination = batch[i].destination;
    }
    Engine engine(reporter, left_out);
    return engine.run(jobs);
}

void set_copy_granularity(std::uint64_t chunk_bytes, std::uint64_t report_bytes)
{
    g_chunk = chunk_bytes ? chunk_bytes : kDefaultChunk;
    g_report_bytes = report_bytes ? report_bytes : kDefaultReportBytes;
}

}  // namespace clip
