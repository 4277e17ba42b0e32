/*
 * Builds one read-only text page in the constructor and lays real LinkLabel widgets over it, since
 * the links are child widgets and not part of the text. Each link row reserves its space with a
 * transparent image, and the image's document position is kept in anchors_ at the same index as
 * its label in labels. Scrolling or a new layout moves the labels back onto their images. When the
 * text area is resized or shown, the headings are refitted first and the labels placed afterwards.
 */
#include "windows/help/help.h"

#include "windows/help/linklabel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGridLayout>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>

#include <cmath>

namespace {

// Tags the heading lines carry, as the page's own names for them.
const int kTagProperty = QTextFormat::UserProperty + 1;

// The constructor and fit_headings both start from this size, so a heading that fits matches the
// body text.
QFont page_font()
{
    QFont f(QStringLiteral("微软雅黑"));
    f.setPointSize(13);
    return f;
}

}  // namespace

// Placeholder addresses until the project has its own pages.
QVector<Help::Row> Help::contact_rows()
{
    return {
        {QStringLiteral("作者主页"), QStringLiteral("Cliptessa工作室"), QStringLiteral("https://example.org/cliptessa/author")},
        {QStringLiteral("交流社区"), QStringLiteral("cliptessa-users"), QStringLiteral("https://example.org/cliptessa/community")},
    };
}

QVector<Help::Row> Help::release_rows()
{
    return {
        {QStringLiteral("下载页面"), QStringLiteral("https://example.org/cliptessa/releases"),
         QStringLiteral("https://example.org/cliptessa/releases")},
        {QStringLiteral("更新日志"), QStringLiteral("https://example.org/cliptessa/changelog"),
         QStringLiteral("https://example.org/cliptessa/changelog")},
    };
}

QString Help::heading(const QString& title)
{
    // A 4-character title leaves 56 stars, 28 on each side; with 5 characters the odd star goes
    // right, 27 and 28. A title of 60 or more gets none.
    const int pad = std::max(0, 60 - int(title.size()));
    return QString(pad / 2, QLatin1Char('*')) + title + QString(pad - pad / 2, QLatin1Char('*'));
}

Help::Help(QWidget* parent) : QWidget(parent)
{
    resize(560, 155);
    text = new QTextEdit(this);
    text->setObjectName(QStringLiteral("help_text"));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines longer than the area wrap at any character, as a plain text box does.
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setFont(page_font());
    text->document()->setDocumentMargin(5);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(text, 0, 0);

    QTextCursor c(text->document());
    auto add_heading = [&](const QString& title, const QString& tag) {
        QTextBlockFormat block;
        block.setAlignment(Qt::AlignHCenter);
        QTextCharFormat fmt;
        fmt.setForeground(QColor(238, 130, 238));  // violet
        fmt.setProperty(kTagProperty, tag);
        // One line whatever the width; fit_headings sets it smaller where needed.
        const QString line = heading(title);
        block.setNonBreakableLines(true);
        // A new document already holds one empty block, which the first heading uses; inserting
        // another there would leave a blank line on top.
        if (!c.block().text().isEmpty() || c.position() > 0) c.insertBlock();
        // The number stays valid because later content is only appended and the finished page is
        // read-only.
        headings_.push_back(c.block().blockNumber());
        c.setBlockFormat(block);
        c.insertText(line, fmt);
    };
    auto add_row = [&](const Row& row) {
        // Default formats keep the row from inheriting the heading's centring, unbreakable line
        // and violet colour.
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.insertText(row.site + QStringLiteral("："));
        // As a child of the viewport, the label is clipped to the text area and shares the
        // coordinates cursorRect returns.
        auto* label = new LinkLabel(text->viewport(), row.address, row.shown);
        label->adjustSize();
        // A transparent image of the label's size keeps its place in the text.
        const QString name = QStringLiteral("link%1").arg(labels.size());
        QImage room(label->size(), QImage::Format_ARGB32);
        room.fill(Qt::transparent);
        text->document()->addResource(QTextDocument::ImageResource, QUrl(name), room);
        // Taken before the image goes in, so it points just in front of the placeholder; later
        // text is appended behind it and cannot shift it.
        anchors_.push_back(c.position());
        QTextImageFormat image;
        image.setName(name);
        image.setWidth(label->width());
        image.setHeight(label->height());
        c.insertImage(image);
        labels.push_back(label);
    };

    add_heading(QStringLiteral("与我联系"), QStringLiteral("about author"));
    for (const auto& r : contact_rows()) add_row(r);
    add_heading(QStringLiteral("发布地址"), QStringLiteral("update"));
    for (const auto& r : release_rows()) add_row(r);
    add_heading(QStringLiteral("注意事项"), QStringLiteral("note"));
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.insertText(QStringLiteral("一山不容二虎，使用时一定不要打开Montavi~"));
    c.insertBlock();
    c.insertBlock();

    text->moveCursor(QTextCursor::Start);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->viewport()->installEventFilter(this);
    connect(text->verticalScrollBar(), &QScrollBar::valueChanged, this, &Help::place_labels);
    connect(text->horizontalScrollBar(), &QScrollBar::valueChanged, this, &Help::place_labels);
    connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &Help::place_labels);
    place_labels();
}

bool Help::eventFilter(QObject* watched, QEvent* event)
{
    // Headings go first because their height decides where the rows below them lie. The event is
    // only observed and still reaches the viewport.
    if (watched == text->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        fit_headings();
        place_labels();
    }
    return QWidget::eventFilter(watched, event);
}

void Help::fit_headings()
{
    QTextDocument* doc = text->document();
    const qreal room = text->viewport()->width() - 2 * doc->documentMargin() - 2;
    if (room <= 0) return;
    for (int number : headings_) {
        const QTextBlock block = doc->findBlockByNumber(number);
        // Measured at the page's own size, as the text is laid out on this screen.
        QTextCursor c(block);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat size;
        // Back to full size before measuring, so a heading shrunk for a narrow area grows again
        // when the area widens. Merging changes only the size and keeps colour and tag.
        size.setFontPointSize(page_font().pointSizeF());
        c.mergeCharFormat(size);
        auto wide = [&] {
            doc->documentLayout()->blockBoundingRect(block);  // lays the block out now
            return block.layout() && block.layout()->lineCount() ? block.layout()->lineAt(0).naturalTextWidth() : 0.0;
        };
        qreal w = wide();
        if (w <= room) continue;
        // Scales by the overshoot and rounds down to half a point: with room 528 and width 800, 13
        // points become 8.58, then 8.5.
        qreal points = std::floor(page_font().pointSizeF() * room / w * 2) / 2;
        for (; points >= 6; points -= 0.5) {  // glyph widths do not scale exactly
            size.setFontPointSize(points);
            c.mergeCharFormat(size);
            if ((w = wide()) <= room) break;
        }
    }
}

void Help::place_labels()
{
    for (int i = 0; i < labels.size(); ++i) {
        QTextCursor at(text->document());
        at.setPosition(anchors_[i]);
        const QRect r = text->cursorRect(at);
        // Aligns the bottom edges: a cursor rectangle with top 40 and height 30 has bottom() 69,
        // so a label 24 high goes to y 46 and covers 46 to 69.
        labels[i]->move(r.left(), r.bottom() + 1 - labels[i]->height());
        labels[i]->show();
    }
}
