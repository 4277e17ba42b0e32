#pragma once
// The frame the four tool tabs share: draft box, path box, two choosers, a
// strip of check boxes, the one-click button and the run of its operation on
// a worker. What differs between the tabs is in a TabSpec.
#include "core/drafts.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class UiBridge;
namespace clip { class PathManager; class Reporter; }

enum class TabKind { Pack = 0, Import = 1, Subtitles = 2, Voice = 3 };

// The lists of one tab kind. They outlive a closed toolbox: a new tab of the
// same kind finds them as they were left. Guarded by `m`, since the workers
// read them while the user-interface thread changes them.
struct TabState {
    std::mutex m;
    bool made = false;                      // filled with the first build's entries
    std::vector<clip::DraftGroup> groups;   // drafts_todo (draft_todo in the import tab), newest first
    std::vector<std::string> paths;         // export_path (meta_target in the import tab), newest first
    std::vector<std::string> import_path;   // import tab only

    std::vector<std::string> names();       // display names of `groups`
};

// The lists of one kind for one store (the program has one store; each test
// has its own). Entries are never freed, so references stay valid.
TabState& tab_state(TabKind kind, const clip::PathManager& store);
// The lists of the kind's most recently built tab.
TabState& tab_state(TabKind kind);
// Forgets every kind's lists, as at program start. Only while no run works.
void reset_tab_states();

struct TabCheck {
    const char* text;
    const char* key;
};

struct Run;

// What makes one tab kind.
struct TabSpec {
    TabKind kind;
    const char* section;            // pack_setting ...
    const char* path_label;         // "导出路径：" / "素材路径："
    std::vector<TabCheck> checks;   // in strip order; also the order the booleans are saved in
    const char* remember_key;       // export_path / import_path
    int remember_box;               // the box that saves the remembered list
    const char* button_text;
    const char* outside_warning;    // shortcut from elsewhere; nullptr in the import tab
    int check_padding;              // inner horizontal padding of each check box
    // The tab's own steps, on the worker, after the shared opening steps.
    void (*operation)(Run& run);
};

// The values taken at the click.
struct Click {
    std::string path_text;
    std::string draft_text;
    std::vector<bool> boxes;
};

// One run of a tab's operation, on its worker.
struct Run {
    clip::PathManager& store;
    const TabSpec& shape;
    Click click;
    clip::Reporter& reporter;
    QPointer<class ToolFrame> tab;  // only for posting refreshes to the user-interface thread

    TabState& state() const { return tab_state(shape.kind, store); }
    // The first group of the group list whose display name is the draft box
    // text; empty when none.
    clip::DraftGroup lookup(const std::string& name) const;
    // The tab's settings save: the remembered list when its box is set, then
    // the booleans in strip order, each followed by a write of config.ini.
    std::function<void()> save_settings() const;
};

class ToolFrame : public QWidget {
    Q_OBJECT
public:
    ~ToolFrame() override;

    // "选择路径" of the pack, subtitle and voice tabs.
    void choose_export();
    // "选择路径" of the import tab.
    void choose_meta_target();
    // "选取草稿": the shortcut draft chooser; the import tab chooses by folder.
    virtual void choose_draft();
    // The one-click button: the opening steps and the tab's operation on a new worker.
    void start_operation();

    const TabSpec& shape() const { return spec_; }
    clip::PathManager& store() const { return store_; }
    QLabel* message() const;

    // Fill the boxes from the kind's lists and select the first entry.
    void refresh_draft_box();
    void refresh_path_box();

    QComboBox* draft_comb = nullptr;
    QComboBox* path_comb = nullptr;   // export_comb / meta_comb
    QPushButton* draft_button = nullptr;
    QPushButton* path_button = nullptr;
    QPushButton* export_button = nullptr;
    std::vector<QCheckBox*> check_boxes;

protected:
    ToolFrame(QWidget* parent, QLabel* message, clip::PathManager& store, const TabSpec& shape);

    // Sets the status label (user-interface thread).
    void set_status(const QString& text);
    // An error box for a failed step of the user-interface thread.
    void show_failure(const std::string& file, const std::exception& e);

private:
    void restore_settings(std::vector<bool>& boxes);
    void choose_folder_into_paths(const QString& title, const std::string& start, const QString& done);

    clip::PathManager& store_;
    const TabSpec& spec_;
    QPointer<QLabel> message_;
};
