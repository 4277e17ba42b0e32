#include "windows/workframe.h"

#include "core/platform.h"
#include "windows/closing.h"
#include "windows/icon.h"
#include "windows/keyboard.h"
#include "windows/notebook.h"
#include "windows/placement.h"
#include "windows/statusline.h"
#include "windows/tabtable.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace {

constexpr int kWidth = 580, kHeight = 220;
constexpr int kNotebookWidth = 560, kNotebookHeight = 155;
constexpr int kMargin = 5;

}  // namespace

WorkFrame::WorkFrame(QWidget* master, clip::PathManager& store, clip::TabLists& lists) : QWidget(master, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("Cliptessa V" CLIPTESSA_VERSION));
    apply_program_icon(this);
    setFixedSize(kWidth, kHeight);
    place_on_screen(this, QPoint(300, 250));

    // The status line wraps: a final text is shown whole, paths included
    // (a long word breaks anywhere). Its text can be selected and copied.
    message = new QLabel(QStringLiteral("等待中..."), this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    open_kept = new QPushButton(QStringLiteral("打开文件夹"), this);
    open_kept->setObjectName(QLatin1String(kOpenKeptName));
    open_kept->hide();
    connect(open_kept, &QPushButton::clicked, this, [this] {
        const QString folder = open_kept->property("folder").toString();
        if (!folder.isEmpty()) clip::platform::open_location(folder.toStdString());
    });

    notebook = new Notebook(this);
    notebook->setFixedSize(kNotebookWidth, kNotebookHeight);

    // No layout manager: the notebook stays where it is whatever the status
    // line holds; fit() places the status line below it.
    notebook->move(kMargin, kMargin);

    // The pages first, then the tabs, in the table's order.
    std::vector<QWidget*> pages;
    for (const TabRow& row : tab_table()) pages.push_back(row.make(notebook, message, store, lists));
    for (std::size_t i = 0; i < pages.size(); ++i)
        notebook->addTab(pages[i], centred(QString::fromUtf8(tab_table()[i].title)));
    notebook->setCurrentIndex(0);
    notebook->installEventFilter(this);  // a tab added later may need more width
    enter_presses_buttons(this);
    fit();
}

QString WorkFrame::centred(const QString& title, int width)
{
    const int pad = std::max(0, width - int(title.size()));
    const int left = pad / 2;
    return QString(left, QLatin1Char(' ')) + title + QString(pad - left, QLatin1Char(' '));
}

bool WorkFrame::event(QEvent* e)
{
    // A new status text or a new tab asks for a new layout.
    if (e->type() == QEvent::LayoutRequest) fit();
    return QWidget::event(e);
}

bool WorkFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == notebook && e->type() == QEvent::LayoutRequest) fit();
    return QWidget::eventFilter(watched, e);
}

void WorkFrame::fit()
{
    if (fitting_) return;
    fitting_ = true;
    const int notebook_width = std::max(kNotebookWidth, notebook->bar()->minimum_width() + 2 * kMargin);
    if (notebook->width() != notebook_width) notebook->setFixedWidth(notebook_width);
    const int width = notebook_width + 4 * kMargin;

    const int top = kMargin + kNotebookHeight + kMargin;
    int text_width = width - 2 * kMargin;
    if (open_kept->isVisibleTo(this)) text_width -= open_kept->sizeHint().width() + kMargin;
    const int text_height = std::max(message->fontMetrics().height(), message->heightForWidth(text_width));
    const int height = std::max(kHeight, top + text_height + kMargin);

    message->setGeometry(2 * kMargin, top, text_width - kMargin, text_height);
    if (open_kept->isVisibleTo(this)) {
        const QSize b = open_kept->sizeHint();
        open_kept->setGeometry(width - kMargin - b.width(), top - 2, b.width(), b.height());
    }
    if (size() != QSize(width, height)) setFixedSize(width, height);
    fitting_ = false;
}

void WorkFrame::close_confirmed()
{
    confirmed_ = true;
    close();
}

void WorkFrame::closeEvent(QCloseEvent* event)
{
    if (!confirmed_ && !may_close_while_working(this, StopScope::Runs)) {
        event->ignore();
        return;
    }
    confirmed_ = true;
    event->accept();
}
