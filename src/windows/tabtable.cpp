/*
 * Lists the notebook's pages with a maker function each, so that different widget classes can be
 * created through one signature. find_tab() searches the same table by title.
 */
#include "windows/tabtable.h"

#include "windows/help/help.h"
#include "windows/tabs/extittle.h"
#include "windows/tabs/exvoice.h"
#include "windows/tabs/packdraft.h"
#include "windows/tabs/unpackdraft.h"

namespace {

// A tool tab: every ToolFrame is made the same way.
template <class Tab>
QWidget* tool(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists)
{
    // The parent is handed on to the widget, which Qt then deletes together with it.
    return new Tab(parent, message, store, lists);
}

QWidget* help(QWidget* parent, QLabel*, clip::PathManager&, clip::TabLists&) { return new Help(parent); }

}  // namespace

const std::vector<TabRow>& tab_table()
{
    // Built on first use and not changed afterwards, so the row pointers that find_tab() returns
    // stay valid.
    static const std::vector<TabRow> rows = {
        {"打包草稿", &tool<PackDraft>},
        {"导入草稿", &tool<UnpackDraft>},
        {"导出字幕", &tool<ExTittle>},
        {"导出配音", &tool<ExVoice>},
        {"帮助", &help},
    };
    return rows;
}

const TabRow* find_tab(const QString& title)
{
    // The match is exact, blanks included: a title padded for the notebook is not found.
    for (const TabRow& row : tab_table())
        if (title == QString::fromUtf8(row.title)) return &row;
    return nullptr;
}
