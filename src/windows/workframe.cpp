#include "windows/workframe.h"

#include "windows/help/help.h"
#include "windows/tabs/extittle.h"
#include "windows/tabs/packdraft.h"
#include "windows/tabs/unpackdraft.h"
#include "windows/tabs/exvoice.h"
#include "windows/icon.h"
#include "windows/placement.h"

#include <QGridLayout>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

WorkFrame::WorkFrame(QWidget* master, clip::PathManager& store, clip::TabLists& lists) : QWidget(master, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("Cliptessa V" CLIPTESSA_VERSION));
    apply_program_icon(this);
    setFixedSize(580, 220);
    place_on_screen(this, QPoint(300, 250));

    message = new QLabel(QStringLiteral("等待中..."), this);
    message->setObjectName(QStringLiteral("message"));

    notebook = new QTabWidget(this);
    notebook->setFixedSize(560, 155);
    // The blank-padded titles already space the tabs; without the style's own
    // padding all five fit in the notebook's width.
    notebook->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 0px; }"));
    notebook->tabBar()->setUsesScrollButtons(false);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 0);
    grid->setSpacing(0);
    grid->addWidget(notebook, 0, 0);
    grid->addWidget(message, 1, 0, Qt::AlignLeft);
    grid->setRowStretch(1, 1);

    auto* pack = new PackDraft(notebook, message, store, lists);
    auto* unpack = new UnpackDraft(notebook, message, store, lists);
    auto* subtitles = new ExTittle(notebook, message, store, lists);
    auto* voice = new ExVoice(notebook, message, store, lists);
    auto* help = new Help(notebook);
    notebook->addTab(pack, centred(QStringLiteral("打包草稿")));
    notebook->addTab(unpack, centred(QStringLiteral("导入草稿")));
    notebook->addTab(subtitles, centred(QStringLiteral("导出字幕")));
    notebook->addTab(voice, centred(QStringLiteral("导出配音")));
    notebook->addTab(help, centred(QStringLiteral("帮助")));
    notebook->setCurrentIndex(0);
}

QString WorkFrame::centred(const QString& title, int width)
{
    const int pad = std::max(0, width - int(title.size()));
    const int left = pad / 2;
    return QString(left, QLatin1Char(' ')) + title + QString(pad - left, QLatin1Char(' '));
}
