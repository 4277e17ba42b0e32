#pragma once
// The import tab: packaged drafts found under a chosen folder (or on the
// Desktop) are relinked, copied into the Draft root and given their media.
#include "windows/toolframe.h"

#include <string>

class QLabel;
namespace clip { class PathManager; class Reporter; }

class UnpackDraft : public ToolFrame {
    Q_OBJECT
public:
    UnpackDraft(QWidget* parent, QLabel* message, clip::PathManager& store);

    // "选取草稿": a folder picker, then the draft scan of the chosen folder.
    void choose_draft() override;
    // The one-click button "一键导入": the import run on a new worker.
    void _import() { start_operation(); }

    // The draft scan: on success the folder goes in front of import_path, the
    // group in front of draft_todo, and `tab` (if still there) shows them;
    // otherwise the warning "未找到草稿文件！". Returns the group, empty when
    // nothing was found. Any thread.
    static clip::DraftGroup pick_out_draft(clip::PathManager& store, const std::string& folder,
                                           clip::Reporter& reporter, QPointer<ToolFrame> tab);

    static const TabSpec& tab_spec();

    QComboBox* meta_comb = nullptr;
};
