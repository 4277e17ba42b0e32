#pragma once
// The import tab: packaged drafts found under a chosen folder (or on the
// Desktop) are relinked, copied into the Draft root and given their media.
#include "windows/toolframe.h"

#include <functional>

class QLabel;
namespace clip { class PathManager; }

class UnpackDraft : public ToolFrame {
    Q_OBJECT
public:
    UnpackDraft(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists);

    // "选取草稿": a folder picker, then the draft scan of the chosen folder.
    void choose_draft() override;
    // The one-click button "一键导入": the import run on a new worker.
    void _import() { start_operation(); }

    // Shows the lists again after a draft scan changed them; any thread.
    static std::function<void()> refresher(QPointer<ToolFrame> tab);

    static const TabSpec& tab_spec();

    QComboBox* meta_comb = nullptr;
};
