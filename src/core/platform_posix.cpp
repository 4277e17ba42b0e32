#include "core/platform.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/filereader.h"
#include "core/paths.h"
#include "core/platform/files.h"
#include "core/platform/writepiece.h"
#include "core/u8path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <iconv.h>
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace clip::platform {
namespace {

// stat follows links, so a link to a folder counts as one.
bool is_dir(const std::string& p)
{
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_folder()
{
    // An empty HOME counts as unset; the user database is asked next.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Whole small file (a /proc entry or a config file); empty on any failure.
// Bounded: a user-dirs.dirs grown huge, or swapped for a pipe or a device,
// ends the read. mountinfo under many containers runs to a few MiB.
bool read_small(const std::string& path, std::string& out)
{
    constexpr std::size_t kLimit = std::size_t(16) << 20;
    return !read_whole_file(path, kLimit, out);
}

// The value of XDG_DESKTOP_DIR in the user's user-dirs.dirs file.
std::string xdg_desktop(const std::string& home)
{
    std::string file;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') file = std::string(c) + "/user-dirs.dirs";
    else file = home + "/.config/user-dirs.dirs";
    std::string text;
    if (!read_small(file, text)) return {};
    return desktop_in(text, home);
}

// Calls `fn` with the names each running process is known by; stops when it returns true.
template <class Fn>
void for_each_process(Fn fn)
{
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (!*n) continue;
        bool numeric = true;
        for (const char* c = n; *c; ++c)
            if (*c < '0' || *c > '9') { numeric = false; break; }
        if (!numeric) continue;

        const std::string dir = std::string("/proc/") + n;
        std::string comm, cmdline;
        if (!read_small(dir + "/comm", comm)) comm.clear();
        char link[4096];
        const ssize_t len = ::readlink((dir + "/exe").c_str(), link, sizeof link - 1);
        if (!read_small(dir + "/cmdline", cmdline)) cmdline.clear();
        std::vector<std::string> names =
            process_names_in(comm, std::string_view(link, len > 0 ? std::size_t(len) : 0), cmdline);
        if (names.empty()) continue;  // vanished or unreadable
        if (fn(names)) break;
    }
    ::closedir(d);
}

// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
std::string unescape_mount(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 because \377 is 255, the largest byte. A backslash without
        // three such digits after it is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
            s[i + 3] <= '7') {
            // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// These types are left out even when their source lies under /dev/, as with a squashfs image on
// /dev/loop0.
bool pseudo_fs(std::string_view type)
{
    static const std::set<std::string_view> skip = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "securityfs",
        "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
        "binfmt_misc", "efivarfs", "nsfs", "overlay", "squashfs", "rpc_pipefs", "nfsd", "selinuxfs"};
    return skip.count(type) != 0;
}

// File systems that can block without end and hold no disk of this machine:
// network ones, and FUSE without a block device (sshfs and the like; fuseblk,
// NTFS or exFAT on a disk, is a disk like any other). Told by their type, since
// what they name as their source is theirs to choose.
bool remote_fs(std::string_view type)
{
    static const std::set<std::string_view> remote = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "ceph", "glusterfs", "lustre",
        "9p", "davfs", "fuse", "sshfs", "curlftpfs", "virtiofs", "orangefs", "beegfs", "gpfs", "ocfs2_dlmfs"};
    return remote.count(type) != 0 || type.rfind("fuse.", 0) == 0;
}

}  // namespace

std::string desktop_in(std::string_view text, const std::string& home)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        constexpr std::string_view key = "XDG_DESKTOP_DIR=";
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        else if (value.rfind("${HOME}", 0) == 0) value = home + value.substr(7);
        if (value.empty() || value.front() != '/') return {};
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        return value;
    }
    return {};
}

std::vector<std::string> process_names_in(std::string comm, std::string_view exe_target, std::string_view cmdline)
{
    std::vector<std::string> names;
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) names.push_back(std::move(comm));
    if (!exe_target.empty()) {
        constexpr std::string_view deleted = " (deleted)";
        if (exe_target.size() > deleted.size() && exe_target.substr(exe_target.size() - deleted.size()) == deleted)
            exe_target.remove_suffix(deleted.size());
        if (std::string image = last_component(exe_target); !image.empty()) names.push_back(std::move(image));
    }
    if (!cmdline.empty()) {
        // A Windows program's first argument keeps its backslashes under a compatibility layer.
        const std::string arg0 = last_component(cmdline.substr(0, cmdline.find('\0')));
        if (!arg0.empty()) names.push_back(arg0);
    }
    return names;
}

// Takes the configured desktop, then "Desktop" in the home folder, each only if it exists as a
// folder; the home folder itself is returned unchecked.
std::string desktop_folder()
{
    const std::string home = home_folder();
    if (std::string d = xdg_desktop(home); is_dir(d)) return d;
    if (std::string d = home + (home.size() > 1 && home.back() == '/' ? "" : "/") + "Desktop"; is_dir(d)) return d;
    return home;
}

std::vector<std::string> process_names()
{
    if (auto given = given_process_list()) return *given;
    std::vector<std::string> out;
    for_each_process([&](std::vector<std::string>& names) {
        // New for each process: one whose sources agree on a name gives one entry, while two
        // processes of the same name give two.
        std::set<std::string> seen;
        for (auto& n : names)
            if (seen.insert(n).second) out.push_back(std::move(n));
        return false;
    });
    return out;
}

bool process_running(const std::string& image_name)
{
    if (auto given = given_process_list()) return std::find(given->begin(), given->end(), image_name) != given->end();
    bool found = false;
    for_each_process([&](const std::vector<std::string>& names) {
        // One matching name is enough, compared byte for byte; returning true then ends the walk
        // through /proc.
        for (const auto& n : names)
            if (n == image_name) found = true;
        return found;
    });
    return found;
}

long current_process_id()
{
    return long(::getpid());
}

unsigned usable_cores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
#endif
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1u;
}

bool process_alive(long pid)
{
    // kill takes 0 and negative numbers for process groups, so they are ruled out first.
    if (pid <= 0) return false;
    // Signal 0 is checked but not delivered. EPERM means that the process exists but may not be
    // signalled by this user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> volumes()
{
    std::string text;
    if (!read_small("/proc/self/mountinfo", text)) return {};
    return volumes_in(text);
}

std::vector<std::string> volumes_in(std::string_view text)
{
    std::vector<std::string> out;
    std::set<std::string> seen_points, seen_sources;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string_view> f;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t b = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (i > b) f.push_back(line.substr(b, i - b));
        }
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 7 || dash + 2 >= f.size()) continue;
        const std::string_view type = f[dash + 1];
        const std::string source = unescape_mount(f[dash + 2]);
        const std::string point = unescape_mount(f[4]);
        // Tested before the mount point is looked at: a look at a dead one never returns.
        if (remote_fs(type) || source.rfind("/dev/", 0) != 0 || pseudo_fs(type)) continue;
        // Never a folder relative to where the program runs.
        if (point.empty() || point.front() != '/') continue;
        // A file bound over a file (as containers do) is no volume to walk.
        if (!is_dir(point)) continue;
        // The same file system tree mounted a second time is a duplicate.
        const std::string tree = std::string(f[2]) + ' ' + unescape_mount(f[3]);
        if (seen_points.count(point) || seen_sources.count(tree)) continue;
        seen_points.insert(point);
        seen_sources.insert(tree);
        out.push_back(point);
    }
    return out;
}

namespace {
// While false, open_unnamed returns -1 and write_file_atomic_pieces works with a temporary name
// from the start.
std::atomic<bool> g_unnamed_files{true};
}  // namespace

void write_file_atomic_pieces(const std::string& path, const PieceSource& next, FileFlush flush)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary name must fit where the final one fits: a long name is cut
    // (at a character boundary) to leave room for the suffix.
    if (base.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    static std::atomic<unsigned> counter{0};

    const auto temp_name = [&] {
        return dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    };

    std::string tmp;
    // Unnamed until whole where the file system allows it: then a write that
    // is killed leaves nothing, not even a temporary name.
    int fd = open_unnamed(dir, 0666);
    const bool unnamed = fd >= 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = temp_name();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw FileError(path, "无法在所在文件夹中建立文件：" + system_error_text(errno));
    }
    if (fd < 0) throw FileError(path, "无法在所在文件夹中建立文件：" + system_error_text(EEXIST));

    auto abandon = [&](const char* what, int err) {
        if (fd >= 0) ::close(fd);
        if (!tmp.empty()) ::unlink(tmp.c_str());
        throw FileError(path, what + system_error_text(err));
    };
    // Keep the permissions the user gave the old file.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);

    try {
        off_t written = 0;
        for (std::string data; data.clear(), next(data);) {
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = ::write(fd, data.data() + done, std::min(data.size() - done, kWritePiece));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    abandon("无法写入：", errno);
                }
                done += std::size_t(n);
            }
#ifdef __linux__
            // The disk starts on each piece now, so the flush at the end has little left to wait for.
            (void)::sync_file_range(fd, written, off_t(data.size()), SYNC_FILE_RANGE_WRITE);
#endif
            written += off_t(data.size());
        }
    } catch (const FileError&) {
        throw;
    } catch (...) {
        ::close(fd);
        if (!tmp.empty()) ::unlink(tmp.c_str());
        throw;
    }
    const bool now = flush == FileFlush::Now;
    if (now) {
        if (const int e = notify_durable(DurableStep::Flush, path)) abandon("无法写入磁盘：", e);
        if (::fsync(fd) != 0) abandon("无法写入磁盘：", errno);
    }
    if (unnamed) {
        // A new file just takes its name; an old one is replaced through a
        // temporary name, so that it stays whole until the rename.
        int e = link_unnamed(fd, path);
        if (e == 0) {
            if (::close(fd) != 0) {
                e = errno;
                fd = -1;
                ::unlink(path.c_str());
                abandon("无法写入：", e);
            }
            notify_durable(DurableStep::Rename, {}, path);
            if (now) flush_folder(dir);
            return;
        }
        if (e != EEXIST) abandon("无法保存：", e);
        for (int attempt = 0; attempt < 100 && tmp.empty(); ++attempt) {
            tmp = temp_name();
            e = link_unnamed(fd, tmp);
            if (e != 0) {
                tmp.clear();
                if (e != EEXIST) abandon("无法保存：", e);
            }
        }
        if (tmp.empty()) abandon("无法保存：", EEXIST);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) abandon("无法写入：", errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) abandon("无法保存：", errno);
    notify_durable(DurableStep::Rename, tmp, path);
    // The new name itself must reach the disk too, or a power cut brings back the old file.
    if (now) flush_folder(dir);
}

// Linking an unnamed file goes through its /proc entry: the direct form needs
// a privilege ordinary users lack.
namespace {

int open_unnamed_at(int dirfd, const char* path, unsigned mode)
{
#ifdef O_TMPFILE
    static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
    if (!can_link || !g_unnamed_files.load(std::memory_order_relaxed)) return -1;
    return ::openat(dirfd, path, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
#else
    (void)dirfd;
    (void)path;
    (void)mode;
    return -1;
#endif
}

}  // namespace

int open_unnamed(const std::string& dir, unsigned mode) { return open_unnamed_at(AT_FDCWD, dir.c_str(), mode); }

int open_unnamed_in(int dirfd, unsigned mode) { return open_unnamed_at(dirfd, ".", mode); }

int link_unnamed_in(int fd, int dirfd, const std::string& name)
{
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int link_unnamed(int fd, const std::string& to) { return link_unnamed_in(fd, AT_FDCWD, to); }

void set_unnamed_files(bool allowed) { g_unnamed_files.store(allowed); }

void start_writeback(int fd) { start_writeback(fd, 0, 0); }

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length)
{
#ifdef __linux__
    if (flush_mode() != FlushMode::Off)
        (void)::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

FileLock::FileLock(const std::string& path)
{
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and, with it, the
    // lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // Waits until the lock is free. flock ties it to this opening of the file, so two FileLocks on
    // one path exclude each other even within one process. If opening or locking fails, the
    // constructor returns without setting handle_ and does not throw.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return;
    }
    handle_ = fd;
}

FileLock::~FileLock()
{
    if (handle_ >= 0) ::close(int(handle_));  // closing releases the lock
}

bool rename_no_replace(const std::string& from, const std::string& to, std::error_code& ec)
{
    ec.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        notify_durable(DurableStep::Rename, from, to);
        return true;
    }
    const int e = errno;
    // These errors can mean that the kernel or file system does not know the flag; others, such as
    // EEXIST, are the real answer and go to the caller.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
        ec = std::error_code(e, std::generic_category());
        return false;
    }
    // A file system without the no-replace rename: check, then rename.
    struct stat st {};
    // lstat, so that a link occupies the name even if its target is gone.
    if (::lstat(to.c_str(), &st) == 0) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    notify_durable(DurableStep::Rename, from, to);
    return true;
}

// Flushes neither the file nor its folder; callers that need the result to survive a power cut use
// make_durable before and flush_folder after.
bool rename_replace(const std::string& from, const std::string& to, std::error_code& ec)
{
    ec.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    notify_durable(DurableStep::Rename, from, to);
    return true;
}

namespace {

[[noreturn]] void flush_failed(const std::string& path, int err)
{
    throw FileError(path, "无法写入磁盘：" + system_error_text(err));
}

// syncfs reports the write errors it meets from Linux 5.8 on; before, it
// always says it succeeded.
bool syncfs_reports_errors()
{
    static const bool reports = [] {
        struct utsname u {};
        int major = 0, minor = 0;
        if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
        // 5.8 and 6.1 give true, 5.4 and 4.19 false. A release that cannot be read also gives
        // false, which makes FlushMode::Auto flush file by file.
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

// 0, or the error of opening or flushing `path`. A file system that has
// nothing to flush for it (EINVAL) is no failure.
int fsync_path(const char* path, bool folder, bool follow_link = false)
{
    const int flags = O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW) | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    int fd = ::open(path, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES && !folder) fd = ::open(path, O_WRONLY | flags);  // a write-only file
    if (fd < 0) return errno;
    int e = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        e = errno == EINVAL ? 0 : errno;
        break;
    }
    ::close(fd);
    return e;
}

// Every file and folder under `folder`, then the folder; links are not followed.
void flush_each(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(to_path(folder), ec), end;
    if (ec) flush_failed(folder, ec.value());
    for (; it != end; it.increment(ec)) {
        if (ec) flush_failed(folder, ec.value());
        std::error_code kind_ec;
        const auto status = it->symlink_status(kind_ec);
        const bool dir = std::filesystem::is_directory(status);
        // Links, devices, pipes and sockets are not opened; their names are covered by the flush
        // of the folder that holds them.
        if (!dir && !std::filesystem::is_regular_file(status)) continue;
        const std::string p = from_path(it->path());
        if (const int e = fsync_path(p.c_str(), dir); e != 0) throw FileError(folder, "无法写入磁盘：" + p + "：" + system_error_text(e));
    }
    // A failed step turns the iterator into the end, so the loop is left with ec still set.
    if (ec) flush_failed(folder, ec.value());
    // The iterator does not report the starting folder itself.
    if (const int e = fsync_path(folder.c_str(), true); e != 0) flush_failed(folder, e);
}

}  // namespace

// Throws FileError when something cannot be flushed. A file is flushed by itself, a folder by one
// syncfs for its whole file system or else entry by entry. With FlushMode::Off only notify_durable
// is called.
void make_durable(const std::string& path)
{
    if (const int e = notify_durable(DurableStep::Flush, path)) flush_failed(path, e);
    const FlushMode mode = flush_mode();
    if (mode == FlushMode::Off) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) flush_failed(path, errno);
    if (!S_ISDIR(st.st_mode)) {
        if (const int e = fsync_path(path.c_str(), false); e != 0) flush_failed(path, e);
        return;
    }
    // Auto takes the single call only where it would report a write error; FlushMode::FileSystem
    // takes it regardless.
    if (mode == FlushMode::FileSystem || (mode == FlushMode::Auto && syncfs_reports_errors())) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) flush_failed(path, errno);
        const int r = ::syncfs(fd);
        // Kept because close may change errno.
        const int e = errno;
        ::close(fd);
        if (r == 0) return;
        // ENOSYS means the kernel has no such call, and flush_each does the work instead.
        if (e != ENOSYS) flush_failed(path, e);
    }
    flush_each(path);
}

void flush_folder(const std::string& folder)
{
    if (const int e = notify_durable(DurableStep::FlushFolder, folder)) flush_failed(folder, e);
    if (flush_mode() == FlushMode::Off) return;
    // The folder a user named may be a link (a Draft root or export folder
    // moved to another disk): its entries live in the folder it names.
    if (const int e = fsync_path(folder.empty() ? "." : folder.c_str(), true, true); e != 0) flush_failed(folder, e);
}

void remove_tree(const std::string& path, std::error_code& ec)
{
    // Never follows links here (it would on Windows: see the Win32 form).
    std::filesystem::remove_all(to_path(path), ec);
}

// True for a link whose target is gone, false for a missing path.
bool is_link(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

void close_fd(long long& fd)
{
    if (fd >= 0) ::close(int(fd));
    // The reset makes a second call harmless, so a reused or moved-from object can be closed
    // again.
    fd = -1;
}

}  // namespace

ConfinedFolder::~ConfinedFolder() { close_fd(handle_); }
ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept
{
    // The old descriptor goes to `other` and is closed with it; self-assignment changes nothing.
    std::swap(handle_, other.handle_);
    return *this;
}

bool ConfinedFolder::make(const std::string& path, std::string& cause)
{
    close_fd(handle_);
    // mkdir fails if anything, even a link, bears the name, so the folder is certain to be new.
    // 0700 shuts other users out until share().
    if (::mkdir(path.c_str(), 0700) != 0) {
        cause = system_error_text(errno);
        return false;
    }
    // A link put in the folder's place since mkdir makes this fail instead of leading elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The text is made before rmdir can change errno.
        cause = system_error_text(errno);
        ::rmdir(path.c_str());
        return false;
    }
    handle_ = fd;
    return true;
}

// Works from the open folder, so renaming that folder or one above it changes nothing. `name` has
// to be one plain component, since O_NOFOLLOW applies to the last one alone.
bool ConfinedFolder::enter(const std::string& name, ConfinedFolder& sub, std::string& cause) const
{
    close_fd(sub.handle_);
    // An existing name is no error yet: a folder is entered, while a file or link makes the openat
    // below fail.
    if (::mkdirat(int(handle_), name.c_str(), 0755) != 0 && errno != EEXIST) {
        cause = system_error_text(errno);
        return false;
    }
    const int fd = ::openat(int(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        cause = system_error_text(errno);
        return false;
    }
    sub.handle_ = fd;
    return true;
}

bool ConfinedFolder::create_file(const std::string& name, NewFile& file, std::string& cause) const
{
    close_fd(file.handle_);
    // O_EXCL makes a name already present an error, so an earlier file is never overwritten. 0600
    // holds until NewFile::finish sets the final mode.
    const int fd = ::openat(int(handle_), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        cause = system_error_text(errno);
        return false;
    }
    file.handle_ = fd;
    return true;
}

void ConfinedFolder::share()
{
    if (handle_ >= 0) ::fchmod(int(handle_), 0755);
}

NewFile::~NewFile() { close_fd(handle_); }
NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    std::swap(handle_, other.handle_);
    return *this;
}

bool NewFile::write(const char* data, std::size_t size, std::string& cause)
{
    while (size > 0) {
        const ssize_t w = ::write(int(handle_), data, std::min(size, kWritePiece));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            cause = system_error_text(errno);
            return false;
        }
        data += w;
        size -= std::size_t(w);
    }
    return true;
}

// Call it after the last write. The descriptor stays open until the object is destroyed or reused,
// and a refused mode or time is not reported.
void NewFile::finish(unsigned mode, std::time_t mtime)
{
    start_writeback(int(handle_));
    ::fchmod(int(handle_), mode_t(mode & 07777));
    // Set last because writing itself moves the modification time; 0 or less leaves the time
    // alone. The pair is access time, then modification time.
    if (mtime > 0) {
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::futimens(int(handle_), times);
    }
}

void system_open(const std::string&)
{
    // The window program installs the desktop's opener; the command line opens nothing.
}

// Unchanged, so names that differ only in case stay different keys.
std::string file_name_key(std::string_view name) { return std::string(name); }

std::optional<std::string> ansi_text(std::string_view) { return std::nullopt; }

bool gbk_to_utf8(std::string_view gbk, std::string& utf8)
{
    // CP936 is GBK with the euro sign at 0x80, as Windows writes it.
    iconv_t cd = ::iconv_open("UTF-8", "CP936");
    // iconv libraries differ in the names they know, so plain GBK is the second try.
    if (cd == iconv_t(-1)) cd = ::iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1)) return false;
    // One input byte never needs more than 3 of output, as with the euro sign, so the buffer
    // cannot run out; the extra 4 keep it from being empty.
    std::string out(gbk.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t in_left = gbk.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t r = ::iconv(cd, &in, &in_left, &to, &to_left);
    ::iconv_close(cd);
    // An invalid sequence or a character cut off at the end makes iconv return -1; utf8 then keeps
    // its old value.
    if (r == std::size_t(-1) || in_left != 0) return false;
    // to_left is the unused rest: one two-byte character gets 10 bytes and uses 3, so 10 - 7 = 3
    // remain.
    out.resize(out.size() - to_left);
    utf8 = std::move(out);
    return true;
}

}  // namespace clip::platform
