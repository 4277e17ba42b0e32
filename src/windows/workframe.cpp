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
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>

#include <algorithm>
#include <vector>

namespace {

constexpr int kWidth = 580, kHeight = 220;
constexpr int kNotebookWidth = 560, kNotebookHeight = 155;
constexpr int kMargin = 5;
// Title bar and borders, until the window manager has told the real frame.
constexpr int kFrameWidth = 2 * 8, kFrameHeight = 40;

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
    message_area = new QScrollArea(this);
    message_area->setObjectName(QStringLiteral("message_area"));
    message_area->setFrameShape(QFrame::NoFrame);
    message_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    message_area->setWidgetResizable(false);
    message_area->viewport()->setAutoFillBackground(false);
    message_area->setWidget(message);
    message->setAutoFillBackground(false);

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
    message_area->viewport()->installEventFilter(this);
    enter_presses_buttons(this);
    fit();
}

QString WorkFrame::centred(const QString& title, int width)
{
    // For a title of 4 characters in a field of 19, pad is 15: 7 blanks go left and 8 right. A
    // title longer than the field gets no padding and is returned whole.
    const int pad = std::max(0, width - int(title.size()));
    const int left = pad / 2;
    return QString(left, QLatin1Char(' ')) + title + QString(pad - left, QLatin1Char(' '));
}

bool WorkFrame::event(QEvent* e)
{
    // A new status text or a new tab asks for a new layout.
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) fit();
    return QWidget::event(e);
}

bool WorkFrame::eventFilter(QObject* watched, QEvent* e)
{
    // The notebook's, or the status line's inside its scroll area.
    if ((watched == notebook || watched == message_area->viewport()) && e->type() == QEvent::LayoutRequest) fit();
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
    const int label_width = text_width - kMargin;
    int text_height = std::max(message->fontMetrics().height(), message->heightForWidth(label_width));
    const int most = most_text_height(top);
    const bool scrolls = text_height > most;
    const int shown_height = scrolls ? most : text_height;
    int inner_width = label_width;
    if (scrolls) {
        inner_width -= message_area->verticalScrollBar()->sizeHint().width();
        text_height = std::max(message->fontMetrics().height(), message->heightForWidth(inner_width));
    }
    const int height = std::max(kHeight, top + shown_height + kMargin);

    message_area->setGeometry(2 * kMargin, top, label_width, shown_height);
    message->resize(inner_width, text_height);
    if (open_kept->isVisibleTo(this)) {
        const QSize b = open_kept->sizeHint();
        open_kept->setGeometry(width - kMargin - b.width(), top - 2, b.width(), b.height());
    }
    if (size() != QSize(width, height)) setFixedSize(width, height);
    keep_on_screen();
    fitting_ = false;
}

int WorkFrame::most_text_height(int top) const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return QWIDGETSIZE_MAX;
    // A usual frame at least: some window managers tell theirs late.
    const int frame = std::max(kFrameHeight, frameGeometry().height() - height());
    const int most = s->availableGeometry().height() - frame - top - kMargin;
    return std::max(message->fontMetrics().height(), most);
}

void WorkFrame::keep_on_screen()
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    // The frame as the window manager tells it, or a usual one around the window.
    QRect frame = frameGeometry();
    if (frame.height() - height() < kFrameHeight)
        frame = geometry().adjusted(-kFrameWidth / 2, -(kFrameHeight - kFrameWidth / 2), kFrameWidth / 2, kFrameWidth / 2);
    if (frame.bottom() <= avail.bottom()) return;
    // Up, as far as needed, never above the screen's top.
    const int top = std::max(avail.top(), avail.bottom() + 1 - frame.height());
    move(pos() + QPoint(0, top - frame.y()));
}

void WorkFrame::close_confirmed()
{
    // Set before close(), which delivers the close event before it returns.
    confirmed_ = true;
    close();
}

void WorkFrame::closeEvent(QCloseEvent* event)
{
    if (!confirmed_ && !may_close_while_working(this, StopScope::Runs)) {
        event->ignore();
        return;
    }
    // Kept set, so a further close event does not ask again.
    confirmed_ = true;
    event->accept();
}
