#pragma once
// The pack tab: drafts chosen through their shortcuts are written as packages.
#include "windows/toolframe.h"

class QLabel;
namespace clip { class PathManager; }

class PackDraft : public ToolFrame {
    Q_OBJECT
public:
    PackDraft(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists);

    // The one-click button "一键导出": the pack run on a new worker.
    void export_() { start_operation(); }

    static const TabSpec& tab_spec();

    QComboBox* export_comb = nullptr;
};
