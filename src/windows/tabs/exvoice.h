#pragma once
// The voice tab: the text-to-speech clips of the chosen drafts as named WAV files.
#include "windows/toolframe.h"

class QLabel;
namespace clip { class PathManager; }

class ExVoice : public ToolFrame {
    Q_OBJECT
public:
    ExVoice(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists);

    // The one-click button "一键导出": the collection run on a new worker.
    void export_() { start_operation(); }

    static const TabSpec& tab_spec();

    QComboBox* export_comb = nullptr;
};
