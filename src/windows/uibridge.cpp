#include "windows/uibridge.h"

#include "core/platform.h"
#include "windows/dialogs.h"
#include "windows/progressdialog.h"
#include "windows/statusline.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Registry {
    std::mutex m;
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::uint64_t> finished;
    std::uint64_t next = 0;
    std::atomic<std::size_t> active{0};
    std::atomic<bool> quitting{false};
    std::atomic<std::size_t> runs{0};
    std::atomic<std::uint64_t> stop_epoch{0};
    std::mutex runs_m;
    std::size_t unstopped = 0;  // runs not yet told to stop
    bool hooked = false;

    ~Registry()
    {
        quitting = true;
        join_all();
    }

    // Joins threads that have already returned; the caller holds m.
    void reap_locked()
    {
        for (auto id : finished) {
            auto it = threads.find(id);
            if (it == threads.end()) continue;
            if (it->second.joinable()) it->second.join();
            threads.erase(it);
        }
        finished.clear();
    }

    void join_all()
    {
        for (;;) {
            std::map<std::uint64_t, std::thread> taken;
            {
                std::lock_guard l(m);
                finished.clear();
                taken.swap(threads);
            }
            if (taken.empty()) return;
            for (auto& [id, t] : taken)
                if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
                else if (t.joinable()) t.detach();
        }
    }
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The calls posted to the user-interface thread, in order. The queue is ours
// (a std::mutex) and Qt only carries a bare "run the next one" to the
// user-interface thread: that way the hand-off of everything a call carries is
// visible to ThreadSanitizer, which cannot see inside Qt's own event queue.
class UiQueue : public QObject {
public:
    void push(std::function<void()> fn)
    {
        {
            std::lock_guard l(m_);
            calls_.push_back(std::move(fn));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    // One event per pushed call: a box shown by one call lets the next ones
    // run in its own event loop, as queued calls always did.
    void customEvent(QEvent*) override
    {
        std::function<void()> fn;
        {
            std::lock_guard l(m_);
            if (calls_.empty()) return;
            fn = std::move(calls_.front());
            calls_.pop_front();
        }
        fn();
    }

private:
    std::mutex m_;
    std::deque<std::function<void()>> calls_;
};

// The one queue, made on first use and kept for the life of the process (it
// lives on the user-interface thread, whichever thread made it).
UiQueue* ui_queue(QCoreApplication* app)
{
    static std::mutex m;
    static UiQueue* queue = nullptr;
    std::lock_guard l(m);
    if (!queue) {
        queue = new UiQueue;
        if (queue->thread() != app->thread()) queue->moveToThread(app->thread());
    }
    return queue;
}

// Runs fn on the user-interface thread and waits for its result. Gives the
// fallback without waiting once the program is quitting, so that a worker
// never blocks the shutdown that is waiting for it.
template <class R>
R ui_call(std::function<R()> fn, R fallback)
{
    if (ui::on_ui_thread()) return fn();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || Workers::quitting()) return fallback;

    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        R result;
    };
    auto call = std::make_shared<Call>();
    call->result = fallback;
    ui_queue(app)->push([call, fn = std::move(fn), fallback] {
        R r = Workers::quitting() ? fallback : fn();
        {
            std::lock_guard l(call->m);
            call->result = r;
            call->done = true;
        }
        call->cv.notify_all();
    });

    std::unique_lock l(call->m);
    while (!call->done) {
        if (Workers::quitting()) return fallback;
        call->cv.wait_for(l, std::chrono::milliseconds(50));
    }
    return call->result;
}

void ui_call_void(std::function<void()> fn)
{
    ui_call<bool>(
        [fn = std::move(fn)] {
            fn();
            return true;
        },
        false);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

namespace ui {

bool on_ui_thread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn)
{
    if (Workers::quitting()) return;
    if (on_ui_thread()) {
        fn();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    ui_queue(app)->push([fn = std::move(fn)] {
        if (!Workers::quitting()) fn();
    });
}

void call(std::function<void()> fn)
{
    ui_call_void(std::move(fn));
}

}  // namespace ui

// ---------------------------------------------------------------------------
// Progress of the copies and archives of one run.

struct UiBridge::Progress {
    // Worker side.
    double last_seconds = -1;
    int call = 0;            // one per copy or archive call, told apart by the restarting clock
    int shown_call = -1;     // last call that has a window (or one on its way)
    std::atomic<int> cancelled_call{-1};

    // Shared: the newest report not yet shown.
    std::mutex m;
    clip::CopyProgress latest;
    int latest_call = 0;
    bool pending = false;

    // User-interface side.
    QPointer<ProgressDialog> dialog;
    int dialog_call = -1;

    void close_dialog()
    {
        if (dialog) dialog->deleteLater();
        dialog = nullptr;
        dialog_call = -1;
    }

    void show_latest(const std::shared_ptr<Progress>& self, QWidget* owner)
    {
        clip::CopyProgress p;
        int c;
        {
            std::lock_guard l(m);
            p = latest;
            c = latest_call;
            pending = false;
        }
        if (dialog && dialog_call != c) close_dialog();
        const bool complete = p.bytes_total > 0 && p.bytes_done >= p.bytes_total;
        if (complete || p.seconds < UiBridge::kProgressDelay) {
            if (complete) close_dialog();
            return;
        }
        if (!dialog) {
            dialog = new ProgressDialog(owner);
            dialog_call = c;
            std::weak_ptr<Progress> weak = self;
            QObject::connect(dialog, &ProgressDialog::cancelled, dialog, [weak, c] {
                if (auto s = weak.lock()) s->cancelled_call = c;
            });
        }
        dialog->set_progress(p);
        if (!dialog->isVisible()) dialog->show();
    }
};

UiBridge::UiBridge(QLabel* label, QWidget* owner)
    : label_(label), owner_(owner), progress_(std::make_shared<Progress>()), stop_epoch_(Workers::stop_epoch()) {}

UiBridge::~UiBridge()
{
    finish();
}

void UiBridge::status(const std::string& text)
{
    std::string kept;
    {
        std::lock_guard l(kept_m_);
        kept.swap(kept_);
        last_status_ = text;
    }
    ui::post([label = label_, t = qs(text), k = qs(kept)] { show_status(label.data(), t, k); });
}

std::string UiBridge::last_status() const
{
    std::lock_guard l(kept_m_);
    return last_status_;
}

void UiBridge::kept(const std::string& folder)
{
    std::lock_guard l(kept_m_);
    kept_ = folder;
}

bool UiBridge::boxes_dropped() const
{
    return stop_epoch_ != Workers::stop_epoch() && !owner_;
}

void UiBridge::warning(const std::string& title, const std::string& text)
{
    if (boxes_dropped()) return;
    ui_call_void([owner = owner_, t = qs(title), x = qs(text)] { Dialogs::current().warning(owner.data(), t, x); });
}

void UiBridge::skipped(const std::vector<clip::Skipped>& list)
{
    if (boxes_dropped()) return;
    ui_call_void([owner = owner_, t = qs(clip::kSkippedTitle), x = qs(clip::skipped_summary(list, 5)),
                  d = qs(clip::skipped_lines(list))] { Dialogs::current().warning_details(owner.data(), t, x, d); });
}

bool UiBridge::stop_requested()
{
    return Workers::quitting() || Workers::stop_epoch() != stop_epoch_;
}

void UiBridge::information(const std::string& title, const std::string& text)
{
    if (boxes_dropped()) return;
    ui_call_void([owner = owner_, t = qs(title), x = qs(text)] { Dialogs::current().information(owner.data(), t, x); });
}

void UiBridge::error(const std::string& title, const std::string& text)
{
    if (boxes_dropped()) return;
    std::string kept;
    {
        std::lock_guard l(kept_m_);
        kept.swap(kept_);
    }
    ui_call_void([owner = owner_, label = label_, t = qs(title), x = qs(text), k = qs(kept)] {
        Dialogs::current().error(owner.data(), t, x);
        // The error names the folder its work was kept in: offer it beside the status.
        if (label && !k.isEmpty()) show_status(label.data(), label->text(), k);
    });
}

clip::ConflictReply UiBridge::ask_conflict(clip::ConflictKind kind, const std::string& source,
                                           const std::string& target)
{
    if (stop_requested()) return clip::ConflictReply{clip::ConflictAnswer::Cancel, true};
    return ui_call<clip::ConflictReply>(
        [owner = owner_, kind, s = qs(source), t = qs(target)] {
            return Dialogs::current().ask_conflict(owner.data(), kind, s, t);
        },
        clip::ConflictReply{clip::ConflictAnswer::Cancel, true});
}

bool UiBridge::confirm(const std::string& title, const std::string& text)
{
    if (stop_requested()) return false;
    return ui_call<bool>([owner = owner_, t = qs(title), x = qs(text)] {
        return Dialogs::current().continue_cancel(owner.data(), t, x);
    }, false);
}

bool UiBridge::progress(const clip::CopyProgress& p)
{
    if (stop_requested()) return false;
    Progress& s = *progress_;
    if (p.seconds < s.last_seconds) {  // the clock restarted: a new copy call
        ++s.call;
        finish();
    }
    s.last_seconds = p.seconds;

    const bool complete = p.bytes_total > 0 && p.bytes_done >= p.bytes_total;
    if (p.seconds >= kProgressDelay || (complete && s.shown_call == s.call)) {
        if (p.seconds >= kProgressDelay) s.shown_call = s.call;
        bool post_now = false;
        {
            std::lock_guard l(s.m);
            s.latest = p;
            s.latest_call = s.call;
            if (!s.pending) post_now = s.pending = true;
        }
        if (post_now) {
            ui::post([self = progress_, owner = owner_] { self->show_latest(self, owner.data()); });
        }
    }
    return s.cancelled_call.load() != s.call;
}

void UiBridge::open_folder(const std::string& path)
{
    ui::post([path] { clip::platform::open_location(path); });
}

void UiBridge::finish()
{
    if (progress_->shown_call < 0) return;
    progress_->shown_call = -1;
    ui::post([self = progress_] { self->close_dialog(); });
}

// ---------------------------------------------------------------------------

bool Workers::start(std::function<void()> fn)
{
    Registry& r = registry();
    if (r.quitting) return false;
    std::lock_guard l(r.m);
    r.reap_locked();
    if (!r.hooked) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { Workers::shutdown(); });
            // Made here, before any worker: its first call then never races
            // its making through Qt's event queue, which the thread checker
            // cannot see into.
            ui_queue(app);
            r.hooked = true;
        }
    }
    const std::uint64_t id = r.next++;
    ++r.active;
    r.threads.emplace(id, std::thread([fn = std::move(fn), id] {
        try {
            fn();
        } catch (...) {
        }
        Registry& reg = registry();
        --reg.active;
        std::lock_guard l(reg.m);
        reg.finished.push_back(id);
    }));
    return true;
}

bool Workers::start_run(std::function<void()> fn)
{
    Registry& r = registry();
    std::uint64_t epoch;
    {
        std::lock_guard l(r.runs_m);
        ++r.runs;
        ++r.unstopped;
        epoch = r.stop_epoch.load();
    }
    const auto ended = [epoch] {
        Registry& reg = registry();
        std::lock_guard l(reg.runs_m);
        --reg.runs;
        if (reg.stop_epoch.load() == epoch) --reg.unstopped;
    };
    const bool started = start([fn = std::move(fn), ended] {
        struct Count {
            decltype(ended) done;
            ~Count() { done(); }
        } count{ended};
        fn();
    });
    if (!started) ended();
    return started;
}

std::size_t Workers::runs()
{
    return registry().runs.load();
}

std::size_t Workers::runs_to_stop()
{
    Registry& r = registry();
    std::lock_guard l(r.runs_m);
    return r.unstopped;
}

void Workers::stop_runs()
{
    Registry& r = registry();
    std::lock_guard l(r.runs_m);
    ++r.stop_epoch;
    r.unstopped = 0;
}

std::uint64_t Workers::stop_epoch()
{
    return registry().stop_epoch.load();
}

std::size_t Workers::running()
{
    return registry().active.load();
}

bool Workers::quitting()
{
    return registry().quitting.load();
}

void Workers::shutdown()
{
    Registry& r = registry();
    r.quitting = true;
    r.join_all();
}
