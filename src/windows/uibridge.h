#pragma once
// The GUI's clip::Reporter, and the workers that report through it.
//
// A worker never touches a widget: every status text, box and progress
// report is handed to the user-interface thread. The bridge holds only weak
// pointers to the status label and the owning tab, so a run that outlives
// its toolbox goes on: its status texts are dropped and its boxes show
// without a parent.
#include "core/reporter.h"

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QLabel;
class QWidget;

namespace ui {

bool on_ui_thread();
// Runs fn on the user-interface thread after the calls posted before it (in
// place when already there). Dropped once the application is quitting.
void post(std::function<void()> fn);
// Runs fn on the user-interface thread and waits until it has run (in place
// when already there). Returns without running it once the application is
// quitting, so that a worker never blocks the shutdown that waits for it.
void call(std::function<void()> fn);

}  // namespace ui

class UiBridge final : public clip::Reporter {
public:
    // Made on the user-interface thread; used from any thread.
    UiBridge(QLabel* label, QWidget* owner);
    ~UiBridge() override;

    void status(const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void information(const std::string& title, const std::string& text) override;
    void error(const std::string& title, const std::string& text) override;
    clip::ConflictReply ask_conflict(clip::ConflictKind kind, const std::string& source,
                                     const std::string& target) override;
    bool confirm(const std::string& title, const std::string& text) override;
    bool progress(const clip::CopyProgress& progress) override;
    void open_folder(const std::string& path) override;
    // One box: the count and the first entries, every entry in its scrollable text.
    void skipped(const std::vector<clip::Skipped>& list) override;
    // Remembered for the run's next status text, which then offers to open it.
    void kept(const std::string& folder) override;
    // The program is closing, or the user closed the toolbox and chose to stop
    // the runs: the run stops and removes its temporary files.
    bool stop_requested() override;

    // Closes the progress window of this run, if one is up.
    void finish();
    // The last status text this bridge was given; empty before the first.
    std::string last_status() const;

    // A copy shows its progress window once it has lasted this long.
    static constexpr double kProgressDelay = 1.0;

private:
    struct Progress;
    // No box once the run was told to stop and its window is gone.
    bool boxes_dropped() const;

    QPointer<QLabel> label_;
    QPointer<QWidget> owner_;
    std::shared_ptr<Progress> progress_;
    std::uint64_t stop_epoch_;
    mutable std::mutex kept_m_;
    std::string kept_;
    std::string last_status_;
};

// The one-click workers: one thread per click, no limit. They are kept here so
// that the program can stop them in order when it quits.
class Workers {
public:
    // Starts fn on a new thread at once. An exception that escapes fn is dropped.
    // False, and fn not started, once the program is quitting.
    static bool start(std::function<void()> fn);
    static std::size_t running();
    // A tab's run: started like start() and counted in runs() while it works.
    static bool start_run(std::function<void()> fn);
    static std::size_t runs();
    // Runs in progress that have not been told to stop.
    static std::size_t runs_to_stop();
    // Tells every run in progress to stop at its next step (their bridges'
    // stop_requested); runs started later are not affected.
    static void stop_runs();
    static std::uint64_t stop_epoch();
    // True once the application is quitting: progress reports cancel and
    // boxes are no longer shown.
    static bool quitting();
    // Marks the program as quitting and waits for every worker to end
    // (connected to QCoreApplication::aboutToQuit).
    static void shutdown();
};
