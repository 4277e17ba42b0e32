#include "host/dirwalker.h"

#include "core/filereader.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/platform/folders.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace clip::detail {

namespace {

using platform::kSeparator;
constexpr std::string_view kSeparators = kSeparator == '/' ? "/" : "/\\";

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// A root ("/", "C:\\") keeps its separator.
std::string_view trim_separators(std::string_view path)
{
    while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.remove_suffix(1);
    return path;
}

// Order-preserving, self-delimiting encoding of a sub-folder's index, so that
// byte-wise comparison of concatenated keys is pre-order.
void append_index(std::string& key, std::uint32_t i)
{
    if (i < 0x80) {
        key.push_back(char(i));
    } else if (i < 0x4000) {
        key.push_back(char(0x80 | (i >> 8)));
        key.push_back(char(i & 0xFF));
    } else if (i < 0x20000000) {
        key.push_back(char(0xC0 | (i >> 24)));
        key.push_back(char((i >> 16) & 0xFF));
        key.push_back(char((i >> 8) & 0xFF));
        key.push_back(char(i & 0xFF));
    } else {
        key.push_back(char(0xE0));
        for (int shift = 24; shift >= 0; shift -= 8) key.push_back(char((i >> shift) & 0xFF));
    }
}

// The walking thread's place in its walk; -1 on any other thread.
thread_local int tl_worker = -1;

// What one thread keeps to itself, on its own cache lines.
// A call that has not come back yet, as the calling thread's watch sees it.
constexpr std::uint64_t kGivenUp = UINT64_MAX;

// Thrown on a walking thread whose folder was given up while the system held
// it: it leaves at once and touches nothing of the caller's any more.
struct GivenUp {};

struct alignas(64) Worker {
    int index = -1;
    bool own_table = false;         // its handles are valid on this thread only
    std::vector<WalkFind> finds;
    std::uint64_t unpublished = 0;  // folders visited, not yet added to the shared count
    std::string leaf_path;          // scratch, kept for its capacity
    std::string folder;             // the folder it reads now, for the warning

    // Odd while it is in a call that may block (open, read, status of a
    // folder); kGivenUp once the watch gave that call up. Only this thread
    // ends a call, only the watch gives one up: whichever is first wins.
    alignas(64) std::atomic<std::uint64_t> call{0};
    std::atomic<bool> exited{false};
    // The watch's own notes (calling thread only).
    std::uint64_t seen_call = 0;
    std::chrono::steady_clock::time_point seen_since;

    // Handles of its own table that other threads let go of, closed here.
    alignas(64) std::atomic<bool> has_returned{false};
    std::mutex returned_m;
    std::vector<platform::FolderHandle> returned;

    void give_back(platform::FolderHandle h)
    {
        std::lock_guard lock(returned_m);
        returned.push_back(std::move(h));
        has_returned.store(true, std::memory_order_release);
    }
    void close_returned()
    {
        std::vector<platform::FolderHandle> closing;
        {
            std::lock_guard lock(returned_m);
            closing.swap(returned);
            has_returned.store(false, std::memory_order_relaxed);
        }
    }
    // Run once the thread has ended: what is left ended with its table.
    ~Worker()
    {
        for (auto& h : returned) h.forget();
    }
};

// An open folder whose sub-folders are opened relative to it, counted against
// the budget while held. Closed when the last of them has been opened (or dropped).
// A handle of a thread's own table is used and closed by that thread only.
struct HeldFolder {
    platform::FolderHandle handle;
    std::atomic<int>* held;
    Worker* owner;  // null: the process's table, for any thread
    HeldFolder(platform::FolderHandle h, std::atomic<int>* count, Worker* own)
        : handle(std::move(h)), held(count), owner(own)
    {
        held->fetch_add(1, std::memory_order_relaxed);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder()
    {
        held->fetch_sub(1, std::memory_order_relaxed);
        if (!owner || owner->index == tl_worker) return;
        // Not a walking thread: the walk is over, its threads and their tables gone.
        if (tl_worker < 0) handle.forget();
        else owner->give_back(std::move(handle));
    }
    bool usable_here() const { return !owner || owner->index == tl_worker; }
};

constexpr std::uint32_t kUnknownSubdirs = UINT32_MAX;

struct Item {
    std::string path;
    std::string key;
    std::shared_ptr<const HeldFolder> parent;  // null: opened by its whole path
    std::size_t name_at = 0;                   // where the last component starts in path
    // Its sub-folders as its link count tells them; once that many are listed
    // the rest of the folder is files, so the read that would find its end is saved.
    std::uint32_t subdirs = kUnknownSubdirs;
};

struct alignas(64) Queue {
    std::mutex m;
    std::deque<Item> items;
};

// The shared count is one cache line all threads write: it is added to in batches.
constexpr std::uint64_t kPublishEvery = 64;

// Threads that take over from ones left behind in a folder that stopped answering.
constexpr unsigned kSpareThreads = 32;

// Shared by the walking threads, which hold it: one left behind in the system
// keeps it alive after the walk has returned.
class Walk : public std::enable_shared_from_this<Walk> {
public:
    Walk(const WalkOptions& options, WalkProgress& progress, unsigned threads)
        : options_(options), progress_(progress), first_threads_(threads), workers_(threads + kSpareThreads),
          queues_(threads + kSpareThreads), threads_(threads + kSpareThreads)
    {
        for (auto& q : queues_) q = std::make_unique<Queue>();
        for (unsigned t = 0; t < workers_.size(); ++t) workers_[t].index = int(t);
    }

    std::vector<WalkFind> run(const std::string& root, bool& stopped)
    {
        Item first;
        first.path = root;
        queues_[0]->items.push_back(std::move(first));
        set_fd_budget();
        pending_.store(1);
        try {
            for (unsigned t = 0; t < first_threads_; ++t) start_thread();
        } catch (...) {
            finish(true);
            let_threads_go();
            throw;
        }
        {
            std::unique_lock lock(finish_m_);
            const auto tick = std::chrono::milliseconds(std::max(1, options_.tick_ms));
            // One last tick after the end, so that even a short walk shows its newest folder.
            for (bool last = false; !last;) {
                last = finish_cv_.wait_for(lock, tick, [this] { return finished_; });
                lock.unlock();
                // Asked to stop: no folder is waited for any more.
                if (!last && stop_requested()) {
                    finish(true);
                    last = true;
                }
                if (!last) watch();
                if (options_.on_tick) options_.on_tick();
                lock.lock();
            }
        }
        let_threads_go();
        if (error_) std::rethrow_exception(error_);
        stopped = aborted_.load() || stop_requested();

        std::vector<WalkFind> all;
        for (auto& w : workers_) std::move(w.finds.begin(), w.finds.end(), std::back_inserter(all));
        std::sort(all.begin(), all.end(), [](const WalkFind& a, const WalkFind& b) { return a.key < b.key; });
        return all;
    }

private:
    void start_thread()
    {
        const unsigned t = slots_.load();
        threads_[t] = std::thread([self = shared_from_this(), t] { self->work(t); });
        slots_.store(t + 1, std::memory_order_release);
    }

    // Gives up the call worker t is in, if it is still the one `seen`; true when given up.
    bool give_up(Worker& w, std::uint64_t seen)
    {
        if (!w.call.compare_exchange_strong(seen, kGivenUp, std::memory_order_acq_rel)) return false;
        // Its count and finds so far stand; it adds nothing more.
        if (w.unpublished) progress_.visited.fetch_add(std::exchange(w.unpublished, 0), std::memory_order_relaxed);
        return true;
    }

    // Runs on the calling thread at every tick: a call that has not come back
    // within the bound is given up, its folder named, its place taken by a new thread.
    void watch()
    {
        const auto now = std::chrono::steady_clock::now();
        const auto bound = std::chrono::milliseconds(std::max(1, options_.stuck_after_ms));
        const unsigned used = slots_.load(std::memory_order_acquire);
        unsigned live = 0;
        std::vector<std::string> given_up;
        for (unsigned t = 0; t < used; ++t) {
            Worker& w = workers_[t];
            if (w.exited.load(std::memory_order_acquire)) continue;
            const std::uint64_t call = w.call.load(std::memory_order_acquire);
            if (call == kGivenUp) continue;
            ++live;
            if (!(call & 1)) continue;
            if (call != w.seen_call) {
                w.seen_call = call;
                w.seen_since = now;
                continue;
            }
            if (now - w.seen_since < bound || !give_up(w, call)) continue;
            --live;
            given_up.push_back(w.folder);
            if (slots_.load() < workers_.size()) {
                start_thread();
                ++live;
            }
            // The folder it held is done with.
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(false);
        }
        // Every thread left behind and none to take over: the rest is not walked.
        if (live == 0 && !done_.load()) finish(false);
        if (options_.on_given_up)
            for (const auto& f : given_up) options_.on_given_up(f);
    }

    // Waits for every thread that is not held by the system; the others are
    // left behind, each with its share of this walk.
    void let_threads_go()
    {
        const unsigned used = slots_.load();
        for (;;) {
            bool all = true;
            for (unsigned t = 0; t < used; ++t) {
                Worker& w = workers_[t];
                if (w.exited.load(std::memory_order_acquire)) continue;
                const std::uint64_t call = w.call.load(std::memory_order_acquire);
                if (call == kGivenUp || ((call & 1) && give_up(w, call))) continue;
                all = false;
            }
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (unsigned t = 0; t < used; ++t) {
            if (!threads_[t].joinable()) continue;
            if (workers_[t].exited.load(std::memory_order_acquire)) threads_[t].join();
            else threads_[t].detach();
        }
    }

    // Runs a call that may block on worker t's behalf; throws GivenUp when the
    // watch gave it up meanwhile.
    template <class F>
    auto guarded(unsigned t, F&& call)
    {
        std::atomic<std::uint64_t>& c = workers_[t].call;
        const std::uint64_t mine = c.load(std::memory_order_relaxed) + 1;
        c.store(mine, std::memory_order_release);
        auto result = call();
        std::uint64_t expected = mine;
        if (!c.compare_exchange_strong(expected, mine + 1, std::memory_order_acq_rel)) throw GivenUp{};
        return result;
    }

    bool stop_requested() const { return options_.stop && options_.stop->load(std::memory_order_relaxed); }

    void finish(bool abort)
    {
        if (abort) aborted_.store(true);
        done_.store(true, std::memory_order_release);
        wake(true);
        std::lock_guard lock(finish_m_);
        finished_ = true;
        finish_cv_.notify_all();
    }

    bool pop_local(unsigned t, Item& out)
    {
        Queue& q = *queues_[t];
        std::lock_guard lock(q.m);
        if (q.items.empty()) return false;
        out = std::move(q.items.back());
        q.items.pop_back();
        return true;
    }

    // Takes the oldest item of another thread: the one nearest its root, the
    // largest piece of work.
    bool steal(unsigned t, Item& out)
    {
        const unsigned n = slots_.load(std::memory_order_acquire);
        for (unsigned k = 1; k < n; ++k) {
            Queue& q = *queues_[(t + k) % n];
            std::lock_guard lock(q.m);
            if (q.items.empty()) continue;
            out = std::move(q.items.front());
            q.items.pop_front();
            return true;
        }
        return false;
    }

    // Idle threads sleep on a condition variable (std::atomic::wait misses
    // wake-ups on some platforms). A pusher that sees a sleeper bumps the epoch
    // under the lock; a sleeper counts itself before its last look at the
    // queues, so work pushed after that look always wakes it.
    void wake(bool all)
    {
        if (!all && sleepers_.load(std::memory_order_seq_cst) == 0) return;
        {
            std::lock_guard lock(idle_m_);
            ++epoch_;
        }
        if (all) idle_cv_.notify_all();
        else idle_cv_.notify_one();
    }

    bool next(unsigned t, Item& out)
    {
        if (workers_[t].has_returned.load(std::memory_order_acquire)) workers_[t].close_returned();
        for (;;) {
            if (done_.load(std::memory_order_acquire)) return false;
            if (pop_local(t, out) || steal(t, out)) return true;
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            std::unique_lock lock(idle_m_);
            const std::uint64_t seen = epoch_;
            lock.unlock();
            const bool done = done_.load(std::memory_order_acquire);
            if (done || pop_local(t, out) || steal(t, out)) {
                sleepers_.fetch_sub(1, std::memory_order_seq_cst);
                return !done;
            }
            lock.lock();
            idle_cv_.wait(lock, [&] { return epoch_ != seen || done_.load(std::memory_order_acquire); });
            lock.unlock();
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    void work(unsigned t)
    {
        tl_worker = int(t);
        workers_[t].own_table = platform::own_handle_table();
        try {
            platform::FolderReader reader;
            std::vector<Item> children;
            platform::FolderHandle direct;
            Item item;
            while (next(t, item)) {
                do {
                    if (stop_requested()) {
                        publish_visited(t);
                        finish(true);
                        workers_[t].exited.store(true, std::memory_order_release);
                        return;
                    }
                } while (visit(t, item, reader, children, direct));
            }
        } catch (const GivenUp&) {
            return;  // the walk went on without this thread
        } catch (...) {
            {
                std::lock_guard lock(finish_m_);
                if (!error_) error_ = std::current_exception();
            }
            finish(true);
        }
        publish_visited(t);
        workers_[t].exited.store(true, std::memory_order_release);
    }

    // Lists `item`; true when it holds a sub-folder to go on with, which is then
    // `item` itself (opened relative to `direct` when that is open), so that
    // a folder's first sub-folder never passes through the queue.
    bool visit(unsigned t, Item& item, platform::FolderReader& reader, std::vector<Item>& children,
               platform::FolderHandle& direct)
    {
        children.clear();
        const bool listed = list(t, item, reader, children, direct);
        if (listed) note_visited(t, item.path, item.key, nullptr);
        if (!listed || children.empty()) {
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(false);
            return false;
        }
        // This folder's place goes to its first sub-folder; the others are
        // counted before they can be taken, so the count never passes 0 early.
        if (const std::size_t queued = children.size() - 1) {
            pending_.fetch_add(std::int64_t(queued), std::memory_order_acq_rel);
            {
                Queue& q = *queues_[t];
                std::lock_guard lock(q.m);
                // Reversed, so that this thread goes on in listing order.
                for (auto it = children.rbegin(); it + 1 != children.rend(); ++it) q.items.push_back(std::move(*it));
            }
            if (sleepers_.load(std::memory_order_seq_cst) > 0) wake(queued > 1);
        }
        item = std::move(children.front());
        return true;
    }

    void publish_visited(unsigned t)
    {
        Worker& w = workers_[t];
        if (w.unpublished) progress_.visited.fetch_add(std::exchange(w.unpublished, 0), std::memory_order_relaxed);
    }

    // Counts a listed folder, offers it to match and publishes it when a sample
    // is wanted. A folder with no sub-folders comes with its parent's key and
    // its own index, so that its key is only built when it matches.
    void note_visited(unsigned t, const std::string& path, const std::string& key, const std::uint32_t* index)
    {
        Worker& w = workers_[t];
        ++w.unpublished;
        if (options_.match) {
            if (unsigned kinds = options_.match(path, folder_name_view(path))) {
                std::string own = key;
                if (index) append_index(own, *index);
                w.finds.push_back(WalkFind{std::move(own), path, kinds});
            }
        }
        const bool sample = progress_.want_sample.load(std::memory_order_relaxed);
        if (!sample && w.unpublished < kPublishEvery) return;
        const std::uint64_t count =
            progress_.visited.fetch_add(w.unpublished, std::memory_order_relaxed) + w.unpublished;
        w.unpublished = 0;
        if (sample && progress_.want_sample.exchange(false, std::memory_order_acq_rel)) {
            std::lock_guard lock(progress_.sample_mutex);
            progress_.sample_path = path;
            progress_.sample_count = count;
            progress_.sample_ready = true;
        }
    }

    bool add_child(const Item& item, std::string_view base, bool ends_with_separator, const char* name,
                   std::size_t name_len, std::uint32_t my_index, std::vector<Item>& children)
    {
        Item child;
        child.path.reserve(base.size() + 1 + name_len);
        child.path.append(base);
        if (!ends_with_separator) child.path.push_back(kSeparator);
        child.path.append(name, name_len);
        child.name_at = child.path.size() - name_len;
        child.key.reserve(item.key.size() + 4);
        child.key = item.key;
        append_index(child.key, my_index);
        children.push_back(std::move(child));
        return true;
    }

    // Reads one folder; false when it cannot be listed (then it is passed over).
    bool list(unsigned t, Item& item, platform::FolderReader& reader, std::vector<Item>& children,
              platform::FolderHandle& direct)
    {
        // The root is opened as given; below it a link is never followed.
        const bool is_root = item.key.empty();
        workers_[t].folder = item.path;
        if (is_root) item.subdirs = guarded(t, [&] { return set_leaf_hint(item.path); });
        // A folder taken from another thread's queue whose parent is in that
        // thread's own table is opened by its whole path.
        const platform::FolderHandle* parent = item.parent ? (item.parent->usable_here() ? &item.parent->handle : nullptr)
                                               : direct.valid() ? &direct : nullptr;
        const bool opened = guarded(t, [&] { return reader.open(item.path, is_root, parent, item.name_at); });
        item.parent.reset();
        direct = platform::FolderHandle();
        if (!opened) return false;

        const std::string_view base = trim_separators(item.path);
        const bool ends_with_separator = !base.empty() && is_separator(base.back());
        const bool check_mounts = options_.mounts && options_.mounts->holds_mount(base);
        std::uint32_t index = 0;
        std::uint32_t dirs_seen = 0;
        // Not thread_local: on Windows, MinGW's runtime freeing such objects as
        // a thread ends corrupted the memory of the program that goes on.
        std::string& leaf_path = workers_[t].leaf_path;
        using platform::EntryKind;
        platform::FolderEntry entry;
        while (dirs_seen != item.subdirs && guarded(t, [&] { return reader.next(entry); })) {
            const char* name = entry.name;
            if (entry.kind == EntryKind::File && options_.on_file) {
                options_.on_file(base, std::string_view(name, entry.size));
                continue;
            }
            if (entry.kind != EntryKind::Folder && entry.kind != EntryKind::Unknown) continue;
            if (check_mounts) {
                // A mount point is never asked about: one whose server stopped
                // answering would hold the walk at the first look.
                leaf_path.assign(base);
                if (!ends_with_separator) leaf_path.push_back(kSeparator);
                leaf_path.append(name, entry.size);
                if (options_.mounts->is_mount(leaf_path)) {
                    if (entry.kind == EntryKind::Folder) {
                        ++dirs_seen;
                        ++index;
                    }
                    continue;
                }
            }
            platform::EntryFacts st;
            const bool stated = (entry.kind == EntryKind::Unknown || leaf_hint_) &&
                                guarded(t, [&] { return reader.facts_of(name, st); });
            if (entry.kind == EntryKind::Unknown && stated && st.kind == EntryKind::File && options_.on_file) {
                options_.on_file(base, std::string_view(name, entry.size));
                continue;
            }
            if (entry.kind == EntryKind::Unknown && !(stated && st.kind == EntryKind::Folder)) continue;
            ++dirs_seen;
            const std::uint32_t my_index = index++;
            if (stated && is_readable_leaf(st)) {
                // Nothing below it to walk: counted and matched without opening it,
                // which saves three of the four calls a listing costs.
                leaf_path.assign(base);
                if (!ends_with_separator) leaf_path.push_back(kSeparator);
                leaf_path.append(name, entry.size);
                note_visited(t, leaf_path, item.key, &my_index);
                continue;
            }
            if (add_child(item, base, ends_with_separator, name, entry.size, my_index, children) && stated)
                children.back().subdirs = subdirs_of(st);
        }
        const bool ok = !reader.failed();
        if (!ok) children.clear();
        // Kept open for the sub-folders while the budget allows; past it they
        // are opened by their whole paths, as the root is.
        platform::FolderHandle handle = guarded(t, [&] { return reader.finish(); });
        // A lone sub-folder is opened next by this thread: one descriptor per
        // thread, outside the budget.
        if (children.size() == 1) direct = std::move(handle);
        else if (!children.empty() && handle.valid() && held_fds_.load(std::memory_order_relaxed) < fd_budget_) {
            Worker* owner = workers_[t].own_table ? &workers_[t] : nullptr;
            auto shared = std::make_shared<const HeldFolder>(std::move(handle), &held_fds_, owner);
            for (Item& c : children) c.parent = shared;
        }
        return ok;
    }

    // A folder whose link count says it holds no sub-folder, on the root's own
    // file system, that anyone may list (otherwise it is opened, to find out).
    bool is_readable_leaf(const platform::EntryFacts& st) const
    {
        return leaf_hint_ && st.kind == platform::EntryKind::Folder && st.links == 2 && st.anyone_may_list &&
               st.device == root_dev_;
    }

    // The sub-folders a folder holds, where its file system counts them.
    std::uint32_t subdirs_of(const platform::EntryFacts& st) const
    {
        if (!leaf_hint_ || st.kind != platform::EntryKind::Folder || st.device != root_dev_ || st.links < 2 ||
            st.links - 2 >= kUnknownSubdirs)
            return kUnknownSubdirs;
        return std::uint32_t(st.links - 2);
    }

    // Folders are trusted to count their sub-folders only on file systems
    // known to (2 + sub-folders); others get every folder opened.
    // Returns the root's own sub-folder count where it is known.
    std::uint32_t set_leaf_hint(const std::string& root)
    {
        platform::EntryFacts st;
        if (!platform::facts_of_path(root, st)) return kUnknownSubdirs;
        // Files lie in the folders without sub-folders too: a file search opens them all.
        leaf_hint_ = !options_.on_file && platform::counts_subfolders(root);
        root_dev_ = st.device;
        return subdirs_of(st);
    }

    // A share of the descriptors the process may open, so that a wide tree
    // never leaves the rest of the program without any.
    void set_fd_budget()
    {
        const std::size_t limit = platform::open_file_limit();
        const int budget = limit ? int(std::min<std::size_t>(limit / 4, 4096)) : 4096;
        fd_budget_ = std::max(budget, 8);
    }

    // Read by every thread for every folder, written only before the walk.
    const WalkOptions& options_;
    WalkProgress& progress_;
    const unsigned first_threads_;
    int fd_budget_ = 256;
    bool leaf_hint_ = false;
    std::uint64_t root_dev_ = 0;
    // The counters each thread writes sit on cache lines of their own, so that
    // writing them does not slow the reads above. Declared before the queues:
    // the folders their items hold close into held_fds_ and workers_.
    alignas(64) std::atomic<int> held_fds_{0};
    std::vector<Worker> workers_;
    std::vector<std::unique_ptr<Queue>> queues_;
    std::vector<std::thread> threads_;  // the calling thread's alone
    alignas(64) std::atomic<unsigned> slots_{0};  // workers started
    alignas(64) std::atomic<std::int64_t> pending_{0};
    alignas(64) std::atomic<unsigned> sleepers_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> aborted_{false};
    alignas(64) std::mutex idle_m_;
    std::condition_variable idle_cv_;
    std::uint64_t epoch_ = 0;  // guarded by idle_m_
    std::mutex finish_m_;
    std::condition_variable finish_cv_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace

std::vector<std::string> parse_mountinfo(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // Fields: id, parent id, major:minor, root, mount point, ...
        std::size_t start = 0;
        std::string_view field;
        for (int i = 0; i <= 4; ++i) {
            while (start < line.size() && line[start] == ' ') ++start;
            auto end = line.find(' ', start);
            if (end == std::string_view::npos) end = line.size();
            field = line.substr(start, end - start);
            start = end;
        }
        if (field.empty() || field[0] != '/') continue;
        std::string point;
        point.reserve(field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
                field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
                field[i + 3] <= '7') {
                point.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
            } else {
                point.push_back(field[i]);
            }
        }
        out.push_back(std::move(point));
    }
    return out;
}

std::vector<std::string> read_mount_points()
{
#ifdef _WIN32
    return {};  // drives are walked one by one; folders mounted inside are reparse points, never entered
#else
    // It says it is empty, and runs to a few MiB where containers mount much.
    std::string text;
    if (read_whole_file("/proc/self/mountinfo", std::size_t(16) << 20, text)) return {};
    return parse_mountinfo(text);
#endif
}

MountSet::MountSet(const std::vector<std::string>& mount_points)
{
    for (const auto& p : mount_points) {
        const std::string_view m = trim_separators(p);
        if (m.empty() || m == "/") continue;  // the top of everything is never a sub-folder
        mounts_.emplace(m);
        const auto slash = m.rfind('/');
        parents_.emplace(slash == 0 ? std::string_view("/") : m.substr(0, slash));
    }
}

bool MountSet::holds_mount(std::string_view folder) const
{
    return !parents_.empty() && parents_.find(trim_separators(folder)) != parents_.end();
}

bool MountSet::is_mount(std::string_view folder) const
{
    return !mounts_.empty() && mounts_.find(trim_separators(folder)) != mounts_.end();
}

bool WalkProgress::take_sample(std::uint64_t& count, std::string& path)
{
    bool got = false;
    {
        std::lock_guard lock(sample_mutex);
        if (sample_ready) {
            count = sample_count;
            path.swap(sample_path);
            sample_ready = false;
            got = true;
        }
    }
    want_sample.store(true, std::memory_order_release);
    return got;
}

std::vector<WalkFind> walk_root(const std::string& root, const WalkOptions& options, WalkProgress& progress,
                                bool* stopped)
{
    unsigned threads = options.threads;
    if (threads == 0) threads = std::clamp(platform::usable_cores(), 1u, 16u);
    bool was_stopped = false;
    const auto walk = std::make_shared<Walk>(options, progress, threads);
    auto finds = walk->run(root, was_stopped);
    if (stopped) *stopped = was_stopped;
    return finds;
}

}  // namespace clip::detail
