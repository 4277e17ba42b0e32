#pragma once
// The subtitle export tab: TXT, SRT and LRC files and fonts of the chosen drafts.
#include "windows/toolframe.h"

class QLabel;
namespace clip { class PathManager; }

class ExTittle : public ToolFrame {
    Q_OBJECT
public:
    ExTittle(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists);

    // The one-click button "一键导出": the export run on a new worker.
    void export_() { start_operation(); }

    static const TabSpec& tab_spec();

    QComboBox* export_comb = nullptr;
};
