#pragma once
// The toolbox's tabs, one row each, in the order the notebook shows them: a
// new tool is one row here. The help tab stays last.
#include <QString>

#include <vector>

class QLabel;
class QWidget;
namespace clip { class PathManager; class TabLists; }

struct TabRow {
    const char* title;  // shown centred in the tab
    // The tab's page: it reports in `message`, works on `store` and keeps its
    // lists in `lists`.
    QWidget* (*make)(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists);
};

const std::vector<TabRow>& tab_table();

// The row titled `title`; nullptr when there is none.
const TabRow* find_tab(const QString& title);
