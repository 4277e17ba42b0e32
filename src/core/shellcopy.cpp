#include "core/shellcopy.h"

#include "core/errortext.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/platform/copy.h"
#include "core/tempname.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace clip {

namespace {

using platform::CopyOutcome;
using platform::Folder;
using platform::PendingFile;
using Info = platform::EntryInfo;

constexpr std::uint64_t kDefaultChunk = 16ull << 20;
constexpr std::uint64_t kDefaultReportBytes = 64ull << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr std::int64_t kReportIntervalNs = 100'000'000;
constexpr std::size_t kNameMax = 255;
// Small files go to a worker several at a time, between one pair of open
// folders: one hand-over (and one wake-up) for many files.
constexpr std::size_t kBatchFiles = 32;
constexpr std::uint64_t kBatchBytes = 1ull << 20;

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
#if defined(EDQUOT) && EDQUOT != ENOSPC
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
#ifdef EDQUOT
    const bool quota = e == EDQUOT;
#else
    const bool quota = false;  // Windows reports quotas as a full disk
#endif
    if (e == ENOSPC || quota) fail(kCopyDiskFull, path, "磁盘空间不足，无法写入", e);
    fail(kCopyWriteError, path, "无法写入", e);
}

bool is_root(const std::string& abs) { return abs.size() <= root_length(abs); }

std::string parent_of(const std::string& abs)
{
    const std::size_t root = root_length(abs);
    std::size_t p = abs.size();
    while (p > root && !is_path_separator(abs[p - 1])) --p;
    if (p <= root) return abs.substr(0, root);
    return abs.substr(0, p - 1);
}

std::string name_of(const std::string& abs)
{
    std::size_t p = abs.size();
    while (p > 0 && !is_path_separator(abs[p - 1])) --p;
    return abs.substr(p);
}

std::string join(const std::string& dir, const std::string& name)
{
    return !dir.empty() && is_path_separator(dir.back()) ? dir + name : dir + platform::kSeparator + name;
}

struct Top {
    std::string src, target;
    Info st;
    // Counted before the copy; a folder is listed again as it is copied, so
    // that nothing grows with the number of files in it.
    std::uint64_t bytes = 0, files = 0;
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
    std::atomic<bool> cancelled{false};  // set under the engine's lock
};

// One file of a task, after its question (if any) was answered.
struct Piece {
    Job* job = nullptr;
    std::uint64_t seq = 0;  // the order a one-thread run would copy in
    std::string name, target_name;  // target_name: empty when the same
    Info planned;
    bool replace = false;
    const std::string& target() const { return target_name.empty() ? name : target_name; }
};

// Files handed to a worker together (of one job or several): all from one
// folder into one folder.
struct Task {
    std::shared_ptr<const Folder> from, to;
    bool inner = false;
    std::vector<Piece> files;
    std::uint64_t bytes = 0;
};

// The paths a piece's messages and reports name.
struct Named {
    std::string src, target;
};

// Copies a batch of jobs. Folders are made, and questions asked, on the
// calling thread in the order a one-thread run would; file data is copied by
// a few workers. Every call to the reporter is made one at a time, and
// progress is never reported while a question is open.
class Engine {
public:
    Engine(Reporter& r, LeftOut* left_out, CopiedFiles* hashes)
        : rep_(r), left_out_(left_out), hashes_(hashes), start_(Clock::now())
    {
    }
    ~Engine() { stop_workers(); }

    std::vector<bool> run(std::vector<Job>& jobs);

private:
    using Clock = std::chrono::steady_clock;

    void prepare(Job& job);
    void count_folder(Top& top);
    bool dispatch_top(Job& job, Top& top);
    bool dispatch_tree(Job& job, Top& top, bool fresh);
    bool dispatch_file(Job& job, const std::shared_ptr<const Folder>& from, const std::shared_ptr<const Folder>& to,
                       const std::string& name, const std::string& target_name, const Info& planned, bool inner,
                       bool target_free, bool fresh_folder);
    std::shared_ptr<const Folder> folder_at(std::shared_ptr<const Folder>& cached, const std::string& path);
    void flush_batch();
    void hand_out(Task task);
    void run_task(const Task& t);
    void work();
    void drain();
    void stop_workers();
    void raise_worker_error();
    Outcome transfer(const Task& t, const Piece& p, const Named& n);
    // `dispatcher`: called by the dispatching thread, which hands out what it holds before asking.
    Outcome check_existing(Job& job, const std::string& src, const Info& src_st, const Folder& dir,
                           const std::string& name, const std::string& target, bool& replace, bool dispatcher);
    bool go_on(const Job& job, std::uint64_t seq) const
    {
        return !stop_.load(std::memory_order_relaxed) && seq <= job.cancel_at.load(std::memory_order_relaxed);
    }
    Outcome commit(PendingFile& tmp, const Task& t, const Piece& p, const Named& n);
    Outcome ask_about_taken_name(const Task& t, const Piece& p, const Named& n, bool& replace);
    ConflictAnswer decide(Job& job, ConflictKind kind, const std::string& src, const std::string& target);
    void sweep(const std::string& dir);
    void make_folders(const std::string& dir);
    void make_folders_uncached(const std::string& dir);
    void make_folder(Job& job, const std::string& dir, const Info& src_st, const Folder* in = nullptr);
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
    CopiedFiles* hashes_;
    const std::uint64_t chunk_ = g_chunk.load(), report_bytes_ = g_report_bytes.load();
    const unsigned creation_mask_ = platform::creation_mask();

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
    Task batch_;  // small files not yet handed out
    std::shared_ptr<const Folder> last_from_, last_to_;  // of the last top file: the next one is often beside it
};

unsigned copy_threads()
{
    const unsigned n = platform::usable_cores();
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
    const int e = platform::entry_info(dir, st, true);
    if (e == 0) {
        if (st.kind == Info::Dir) return;
        fail(kCopyNameNotAllowed, dir, "路径中有同名文件，无法建立文件夹");
    }
    if (e != ENOENT) fail_name_op(dir, "无法访问文件夹", e);
    if (is_root(dir)) fail(kCopyNameNotAllowed, dir, "驱动器不存在", e);
    make_folders(parent_of(dir));
    if (name_of(dir).size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    if (const int m = platform::make_folder(dir, 0777); m != 0 && m != EEXIST) fail_name_op(dir, "无法建立文件夹", m);
}

// `in`: the open folder that holds `dir`. Folders made below a top folder
// are not remembered, so that the engine's memory stays flat however many
// there are: a later copy into one of them looks it up again.
void Engine::make_folder(Job& job, const std::string& dir, const Info& src_st, const Folder* in)
{
    const std::string name = name_of(dir);
    if (name.size() > kNameMax) fail(kCopyNameNotAllowed, dir, "名称过长", ENAMETOOLONG);
    // Owner write access while we fill it; the source's mode comes at the end.
    const unsigned mode = (src_st.mode & 0777) | 0700;
    if (const int e = in ? platform::make_folder_in(*in, name, mode) : platform::make_folder(dir, mode); e != 0)
        fail_name_op(dir, "无法建立文件夹", e);
    job.created.push_back({dir, src_st});
    if (!in) known_dirs_.insert(dir);
}

void Engine::count_folder(Top& top)
{
    std::vector<std::string> pending{top.src};
    std::vector<std::pair<std::string, Info>> entries;
    Folder dir;
    while (!pending.empty()) {
        const std::string abs = std::move(pending.back());
        pending.pop_back();
        // Below the source, a folder that became a link since it was listed is not entered.
        const bool inner = abs.size() != top.src.size();
        int err = dir.open(abs, inner);
        entries.clear();
        if (err == 0) err = platform::list_folder(dir, entries);
        if (err != 0) {
            if (inner && err == ELOOP) {
                if (left_out_) left_out_->add(LeftOutKind::Link, abs);
                continue;
            }
            fail(kCopyReadError, abs, "无法读取文件夹", err);
        }
        for (auto& [name, info] : entries) {
            if (is_temp_name(name)) continue;  // work in progress of some run, never content
            if (info.kind == Info::Dir) {
                pending.push_back(join(abs, name));
            } else if (info.kind == Info::File) {
                top.bytes += info.size;
                ++top.files;
            } else if (left_out_) {
                // A link may lead anywhere (the home folder, itself, nowhere): never
                // followed, never copied. Devices, pipes and sockets hold no file data.
                left_out_->add(info.kind == Info::Link ? LeftOutKind::Link : LeftOutKind::NotAFile, join(abs, name));
            }
        }
    }
}

Outcome Engine::check_existing(Job& job, const std::string& src, const Info& src_st, const Folder& dir,
                               const std::string& name, const std::string& target, bool& replace, bool dispatcher)
{
    replace = false;
    if (name.size() > kNameMax) fail(kCopyNameNotAllowed, target, "名称过长", ENAMETOOLONG);
    Info ts;
    if (const int e = platform::entry_info_in(dir, name, ts); e != 0) {
        if (e == ENOENT) return Outcome::Done;
        fail_name_op(target, "无法访问目标", e);
    }
    if (ts.kind == Info::Dir) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件夹");
    if (platform::same_entry(ts, src_st)) fail(kCopyNameNotAllowed, target, "不能把文件复制到它自己上");
    // The files before this one are copied while the user thinks.
    if (dispatcher) flush_batch();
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
Outcome Engine::ask_about_taken_name(const Task& t, const Piece& p, const Named& n, bool& replace)
{
    Info src_st;
    if (platform::entry_info(n.src, src_st, false) != 0) src_st = Info{};
    const Outcome o = check_existing(*p.job, n.src, src_st, *t.to, p.target(), n.target, replace, false);
    if (o == Outcome::Cancelled) cancel_job(*p.job, p.seq);
    if (o != Outcome::Done) return o;
    return go_on(*p.job, p.seq) ? Outcome::Done : Outcome::Cancelled;
}

Outcome Engine::commit(PendingFile& tmp, const Task& t, const Piece& p, const Named& n)
{
    if (!go_on(*p.job, p.seq)) return Outcome::Cancelled;
    bool replace = p.replace;
    if (tmp.unnamed()) {
        // A file with no name yet: linking it in is the no-replace step, and the
        // one change the folder sees.
        if (!replace) {
            const int e = tmp.name_as(*t.to, p.target());
            if (e == 0) {
                // A failing close (data the system could not write after
                // all) takes the name away again.
                if (const int c = tmp.close(); c != 0) fail_write(n.target, c);
                tmp.keep();
                return Outcome::Done;
            }
            if (e != EEXIST) fail_name_op(n.target, "无法建立文件", e);
            if (const Outcome o = ask_about_taken_name(t, p, n, replace); o != Outcome::Done) return o;
        }
        // Replacing takes a temporary name first, so that the old file stays whole
        // until the rename.
        for (int tries = 0; tmp.path().empty(); ++tries) {
            const int e = tmp.name_as(*t.to, temp_name("part"));
            if (e != 0 && (e != EEXIST || tries > 100)) fail_name_op(n.target, "无法建立文件", e);
        }
    }
    // Closed once it has a name, before that name is renamed to the target.
    if (const int c = tmp.close(); c != 0) fail_write(n.target, c);
    std::error_code ec;
    if (!replace) {
        // A name that appeared while we copied is still asked about, never overwritten blindly.
        if (platform::rename_no_replace(tmp.path(), n.target, ec)) {
            tmp.keep();
            return Outcome::Done;
        }
        if (ec != std::errc::file_exists) fail_name_op(n.target, "无法建立文件", platform::error_number(ec));
        if (const Outcome o = ask_about_taken_name(t, p, n, replace); o != Outcome::Done) return o;
    }
    if (!platform::rename_replace(tmp.path(), n.target, ec))
        fail_name_op(n.target, "无法建立文件", platform::error_number(ec));
    tmp.keep();
    return Outcome::Done;
}

Outcome Engine::transfer(const Task& t, const Piece& p, const Named& n)
{
    PendingFile tmp;
    std::optional<Hasher128> hash;
    if (hashes_) hash.emplace();
    const Job& job = *p.job;
    const CopyOutcome r = platform::copy_file_data(
        *t.from, p.name, t.inner, *t.to, tmp, chunk_,
        [&](std::uint64_t bytes) {
            add_done(bytes);
            return report(false, &n.src) && go_on(job, p.seq);
        },
        hash ? &*hash : nullptr, creation_mask_);
    switch (r.status) {
    case CopyOutcome::Done: break;
    case CopyOutcome::Cancelled: return Outcome::Cancelled;
    case CopyOutcome::SourceMissing: fail(kCopySourceMissing, n.src, "源文件不存在", ENOENT);
    case CopyOutcome::SourceIsLink:
        // A file inside a folder that was swapped for a link since the listing is not followed.
        if (left_out_) left_out_->add(LeftOutKind::Link, n.src);
        add_done(p.planned.size);
        return Outcome::Skipped;
    case CopyOutcome::NotAFile: fail(kCopyReadError, n.src, "不是普通文件");
    case CopyOutcome::OpenFailed: fail(kCopyReadError, n.src, "无法打开文件", r.error);
    case CopyOutcome::ReadFailed: fail(kCopyReadError, n.src, "无法读取文件", r.error);
    case CopyOutcome::CreateFailed: fail_name_op(n.target, "无法建立文件", r.error);
    case CopyOutcome::WriteFailed: fail_write(n.target, r.error);
    case CopyOutcome::CopyFailed: fail_name_op(n.target, "无法复制文件", r.error);
    }
    // Keep the totals honest when the file changed size since it was counted.
    if (r.copied < p.planned.size) {
        std::lock_guard l(m_);
        total_ -= std::min(total_, p.planned.size - r.copied);
    }
    const Outcome o = commit(tmp, t, p, n);
    if (o == Outcome::Done && hash) hashes_->add({n.target, r.copied, hash->digest()});
    return o;
}

// Copies a task's files in order; throws the first failure.
void Engine::run_task(const Task& t)
{
    Named n;
    for (const Piece& p : t.files) {
        Outcome o = Outcome::Cancelled;
        n.src = t.from->entry(p.name);
        n.target = t.to->entry(p.target());
        try {
            if (go_on(*p.job, p.seq) && report(false, &n.src)) o = transfer(t, p, n);
        } catch (...) {
            std::lock_guard l(m_);
            // The earliest failure in copy order is the one a one-thread run would have met.
            if (p.seq < worker_error_seq_) {
                worker_error_ = std::current_exception();
                worker_error_seq_ = p.seq;
            }
            stop_ = true;
            return;
        }
        if (o == Outcome::Cancelled) {
            std::lock_guard l(m_);
            p.job->cancelled = true;
        }
    }
}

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
        run_task(t);
        t = Task{};  // its folders are closed outside the lock
        l.lock();
        --busy_;
        if (dispatcher_waits_) idle_cv_.notify_all();
    }
}

void Engine::hand_out(Task task)
{
    if (workers_.empty()) {
        // One thread: the files are copied here, at once.
        run_task(task);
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
        for (const Piece& p : task.files) p.job->cancelled = true;
        return;
    }
    queue_.push_back(std::move(task));
    if (idle_workers_ > 0) work_cv_.notify_one();
}

void Engine::flush_batch()
{
    if (batch_.files.empty()) return;
    Task t = std::move(batch_);
    batch_ = Task{};
    hand_out(std::move(t));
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

std::shared_ptr<const Folder> Engine::folder_at(std::shared_ptr<const Folder>& cached, const std::string& path)
{
    if (!cached || cached->path() != path) cached = std::make_shared<const Folder>(path);
    return cached;
}

// `target_free`: the target was seen missing a moment ago, or is in a folder
// this copy has just made; `fresh_folder`: the latter.
bool Engine::dispatch_file(Job& job, const std::shared_ptr<const Folder>& from, const std::shared_ptr<const Folder>& to,
                           const std::string& name, const std::string& target_name, const Info& planned, bool inner,
                           bool target_free, bool fresh_folder)
{
    const std::uint64_t seq = next_seq_++;
    const std::string src = from->entry(name);
    if (!report(false, &src)) {
        flush_batch();
        return false;
    }
    const std::string& tname = target_name.empty() ? name : target_name;
    bool replace = false;
    // A free target is not looked up: should a file appear there meanwhile,
    // the no-replace step that ends the copy still asks about it.
    Outcome o = Outcome::Done;
    if (!target_free) o = check_existing(job, src, planned, *to, tname, to->entry(tname), replace, true);
    else if (tname.size() > kNameMax) fail(kCopyNameNotAllowed, to->entry(tname), "名称过长", ENAMETOOLONG);
    if (o == Outcome::Skipped) {
        add_done(planned.size);
        return true;
    }
    if (o == Outcome::Cancelled) {
        flush_batch();
        cancel_job(job, seq);
        return false;
    }
    if (!fresh_folder) sweep(to->path());
    if (!batch_.files.empty() && (batch_.from != from || batch_.to != to || batch_.inner != inner)) flush_batch();
    batch_.from = from;
    batch_.to = to;
    batch_.inner = inner;
    Piece& p = batch_.files.emplace_back();
    p.job = &job;
    p.seq = seq;
    p.name = name;
    if (!target_name.empty() && target_name != name) p.target_name = target_name;
    p.planned = planned;
    p.replace = replace;
    batch_.bytes += planned.size;
    if (batch_.files.size() >= kBatchFiles || batch_.bytes >= kBatchBytes) flush_batch();
    return !job.cancelled && !stop_;
}

// False when the job ended here (a Cancel answer, a cancel of the batch).
bool Engine::dispatch_top(Job& job, Top& top)
{
    if (top.st.kind != Info::Dir) {
        make_folders(parent_of(top.target));
        return dispatch_file(job, folder_at(last_from_, parent_of(top.src)), folder_at(last_to_, parent_of(top.target)),
                             name_of(top.src), name_of(top.target), top.st, false, top.target_was_free, false);
    }

    flush_batch();
    bool fresh = false;
    Info ts;
    if (const int e = platform::entry_info(top.target, ts, true); e == 0) {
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
        fresh = true;
    } else {
        fail_name_op(top.target, "无法访问目标", e);
    }
    const bool going = dispatch_tree(job, top, fresh);
    flush_batch();
    return going;
}

// The folder source listed again, each folder in name order, each folder's
// entries before what lies below them (the order a one-thread run copies in).
// Only the folders on the way down are held, never the files already handed
// out. `fresh`: the target folder was made by this copy, so nothing is in it.
bool Engine::dispatch_tree(Job& job, Top& top, bool fresh)
{
    struct Sub {
        std::string name;
        bool fresh;
    };
    struct Level {
        std::string src, target;
        std::vector<Sub> subs;
        std::size_t next = 0;
    };
    std::vector<Level> path;
    std::vector<std::pair<std::string, Info>> entries;

    // Lists one folder, makes its folders and hands out its files; false when the job ended.
    auto visit = [&](Level& level, bool is_top, bool level_fresh) -> bool {
        auto from = std::make_shared<Folder>();
        int err = from->open(level.src, !is_top);
        entries.clear();
        if (err == 0) err = platform::list_folder(*from, entries);
        if (err != 0) {
            // A folder that became a link since it was listed is not entered.
            if (!is_top && err == ELOOP) {
                if (left_out_) left_out_->add(LeftOutKind::Link, level.src);
                return true;
            }
            fail(kCopyReadError, level.src, "无法读取文件夹", err);
        }
        flush_batch();
        const std::shared_ptr<const Folder> to = std::make_shared<const Folder>(level.target);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, info] : entries) {
            if (is_temp_name(name)) continue;  // work in progress of some run, never content
            if (info.kind == Info::Dir) {
                const std::string target = to->entry(name);
                bool made = level_fresh;
                if (!level_fresh) {
                    Info ds;
                    if (const int e = platform::entry_info_in(*to, name, ds); e == 0) {
                        if (ds.kind != Info::Dir) fail(kCopyNameNotAllowed, target, "目标位置已有同名文件，无法建立文件夹");
                    } else if (e == ENOENT) {
                        made = true;
                    } else {
                        fail_name_op(target, "无法访问目标", e);
                    }
                }
                if (made) make_folder(job, target, info, to.get());
                level.subs.push_back({name, made});
            } else if (info.kind == Info::File) {
                // Links and what holds no file data were named when the folder was counted.
                if (!dispatch_file(job, from, to, name, std::string(), info, true, level_fresh, level_fresh))
                    return false;
            }
        }
        return true;
    };

    path.push_back({top.src, top.target, {}, 0});
    if (!visit(path.back(), true, fresh)) return false;
    while (!path.empty()) {
        Level& up = path.back();
        if (up.next == up.subs.size()) {
            path.pop_back();
            continue;
        }
        const Sub& sub = up.subs[up.next++];
        Level down{join(up.src, sub.name), join(up.target, sub.name), {}, 0};
        const bool sub_fresh = sub.fresh;
        path.push_back(std::move(down));
        if (!visit(path.back(), false, sub_fresh)) return false;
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
        if (const int e = platform::entry_info(t.src, t.st, true); e != 0) {
            if (e == ENAMETOOLONG) fail(kCopyNameNotAllowed, t.src, "名称过长", e);
            if (e == ENOENT || e == ENOTDIR || e == ELOOP) fail(kCopySourceMissing, t.src, "源文件不存在", e);
            fail(kCopyReadError, t.src, "无法读取源", e);
        }
        if (t.st.kind != Info::Dir && t.st.kind != Info::File)
            fail(kCopyReadError, t.src, "源既不是文件也不是文件夹");
        if (is_root(t.src)) fail(kCopyNameNotAllowed, t.src, "不能复制根文件夹");
    }

    Info ds;
    bool dest_exists = platform::entry_info(job.destination, ds, true) == 0;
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
            if (platform::entry_info(p, ps, true) == 0 && platform::same_entry(ps, t.st))
                fail(kCopyNameNotAllowed, t.target, "不能把文件夹复制到它自己里面");
            if (is_root(p)) break;
        }
    }
    for (Top& t : tops) {
        if (t.st.kind == Info::Dir) {
            count_folder(t);
        } else {
            t.bytes = t.st.size;
            t.files = 1;
        }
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
            files += t.files;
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
                flush_batch();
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
        flush_batch();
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
        for (auto it = job.created.rbegin(); it != job.created.rend(); ++it) platform::finish_folder(it->path, it->st);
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

void CopiedFiles::add(File file)
{
    std::lock_guard l(m_);
    files_.push_back(std::move(file));
}

std::vector<CopiedFiles::File> CopiedFiles::take()
{
    std::lock_guard l(m_);
    std::vector<File> out = std::move(files_);
    files_.clear();
    return out;
}

bool win32_shell_copy(const std::string& source, const std::string& destination, Reporter& reporter,
                      LeftOut* left_out, CopiedFiles* hashes)
{
    return win32_shell_copy(std::vector<std::string>{source}, destination, reporter, left_out, hashes);
}

bool win32_shell_copy(const std::vector<std::string>& sources, const std::string& destination,
                      Reporter& reporter, LeftOut* left_out, CopiedFiles* hashes)
{
    std::vector<Job> jobs(1);
    jobs[0].raw_sources = sources;
    jobs[0].raw_destination = destination;
    Engine engine(reporter, left_out, hashes);
    return engine.run(jobs).front();
}

std::vector<bool> shell_copy_batch(const std::vector<CopyJob>& batch, Reporter& reporter, LeftOut* left_out,
                                   CopiedFiles* hashes)
{
    std::vector<Job> jobs(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        jobs[i].raw_sources = batch[i].sources;
        jobs[i].raw_destination = batch[i].destination;
    }
    Engine engine(reporter, left_out, hashes);
    return engine.run(jobs);
}

void set_copy_granularity(std::uint64_t chunk_bytes, std::uint64_t report_bytes)
{
    g_chunk = chunk_bytes ? chunk_bytes : kDefaultChunk;
    g_report_bytes = report_bytes ? report_bytes : kDefaultReportBytes;
}

}  // namespace clip
