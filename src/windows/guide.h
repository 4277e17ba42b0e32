#pragma once
// The path setup window: shows the host editor's three working folders,
// searches the disks for them, lets the user choose them, and opens the toolbox.
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class WorkFrame;
namespace clip { class PathManager; class TabLists; }

class Guide : public QWidget {
    Q_OBJECT
public:
    // The toolbox it opens works on `store` and keeps its tabs' lists in `lists`.
    Guide(clip::PathManager& store, clip::TabLists& lists, QWidget* parent = nullptr);
    ~Guide() override;

    // False (after the error box) when the host editor is running: the program then ends.
    bool check_host_editor();
    // Starts the start-up worker (is_have with speed 30).
    void start();

    void is_have(int speed = 5);            // body of the start-up worker
    void activate_button();
    void auto_search(bool show_progress = false);
    void manual_search(const QString& name, int kind);
    bool update_comb(int speed = 5);
    // The boxes' choices become the store's lists, each showing its first
    // entry; true when every box names an existing folder. The bar is left alone.
    bool refill_boxes();
    void ok_progress(int speed = 5);
    void submit();

    // Volumes the automatic search walks; tests inject their own roots.
    void set_search_roots(std::function<std::vector<std::string>()> roots);
    // Waits (handling events) until every worker of this window has ended.
    void wait_for_workers();

    QComboBox* combs[3] = {};
    QPushButton* buttons[3] = {};
    QPushButton* auto_button = nullptr;
    QPushButton* submit_button = nullptr;
    QLabel* message = nullptr;
    // Beside the status: how many folders of a kind the last search found,
    // when more than one (the box shows the one in use, its list the others).
    QLabel* found_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    WorkFrame* w = nullptr;  // the toolbox opened last
    int progress_value() const { return bar_value_; }
    bool bar_running() const;

signals:
    void workers_finished();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs f on the user-interface thread and waits for it (from a worker);
    // nothing once the window is closing.
    void on_ui(const std::function<void()>& f);
    void set_status(const QString& text);  // from any thread, in order
    void start_worker(std::function<void()> body);
    void explain_missing_kinds();
    void show_found(const std::array<std::vector<std::string>, 3>& found);
    // 560 by 255, taller when the status and the search's finds need more lines.
    void fit();
    // The box's tooltip: its whole path, and the other folders the search found.
    void update_tip(int kind);
    // The other boxes show the folders of the install that the box of `kind`
    // now names, where their lists hold one.
    void bring_installation(int kind);
    // True when the three folders are of one install, or the user goes on anyway.
    bool confirm_installations();

    clip::PathManager& p;
    clip::TabLists& lists_;
    std::function<std::vector<std::string>()> roots_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::atomic<int> running_{0};  // this window's workers still running
    int bar_value_ = 0;
    std::array<QStringList, 3> found_;  // by kind, what the last search found
    bool fitting_ = false;
    bool stop_confirmed_ = false;  // the user chose to stop the runs and quit
};
