#pragma once
// The frame the tool tabs share: draft box, path box, two choosers, a
// strip of check boxes, the one-click button and the run of its operation on
// a worker. What differs between the tabs is in a TabSpec.
#include "host/drafts.h"
#include "windows/tablists.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QLabel;
class QPushButton;
class UiBridge;
namespace clip { class PathManager; class Reporter; }

struct TabCheck {
    const char* text;
    const char* key;
};

struct Run;

// What makes one tab kind.
struct TabSpec {
    clip::ListStyle style;          // Import in the import tab alone
    const char* section;            // pack_setting ...; also the key of the kind's lists in TabLists
    const char* path_label;         // "导出路径：" / "素材路径："
    std::vector<TabCheck> checks;   // in strip order; also the order the booleans are saved in
    const char* remember_key;       // export_path / import_path
    int remember_box;               // the box that saves the remembered list
    const char* button_text;
    const char* outside_warning;    // shortcut from elsewhere; nullptr in the import tab
    int check_padding;              // inner horizontal padding of each check box
    // The tab's own steps, on the worker, after the shared opening steps.
    void (*operation)(Run& run);
    // The run's name in the status that tells how it ended ("导入" in "导入未完成：…").
    const char* run_name;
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
    clip::TabState& state;  // the lists of the tab's kind
    const TabSpec& shape;
    Click click;
    clip::Reporter& reporter;
    QPointer<class ToolFrame> tab;  // only for posting refreshes to the user-interface thread

    // The first group of the group list whose display name is `name`; empty when none.
    clip::DraftGroup lookup(const std::string& name) const { return state.lookup(name); }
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
    clip::TabState& lists() const { return lists_; }
    // The import tab: a media folder in the path box, drafts chosen by folder.
    bool imports() const { return spec_.style == clip::ListStyle::Import; }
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
    // `lists` hold the lists of every kind; the program owns them beside the store.
    ToolFrame(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists,
              const TabSpec& shape);

    void keyPressEvent(QKeyEvent* event) override;

    // Sets the status label (user-interface thread).
    void set_status(const QString& text);
    // An error box for a failed step of the user-interface thread.
    void show_failure(const std::string& file, const std::exception& e);

private:
    // The steps of building a tab, in order.
    void build_choosers();
    void build_strip(const std::vector<bool>& boxes);
    void build_button();
    void follow_layout_with_tab();
    void last_steps();

    void restore_settings(std::vector<bool>& boxes);
    void choose_folder_into_paths(const QString& title, const std::string& start, const QString& done);

    clip::PathManager& store_;
    clip::TabState& lists_;
    const TabSpec& spec_;
    QPointer<QLabel> message_;
};
