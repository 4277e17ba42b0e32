#include "windows/elidedlineedit.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

constexpr int kInnerMargin = 2;  // QLineEdit's own margin beside its text

}  // namespace

QRect ElidedLineEdit::text_rect() const
{
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
    return r.adjusted(kInnerMargin, 0, -kInnerMargin, 0);
}

QString ElidedLineEdit::shown_text() const
{
    const QString t = text();
    const QFontMetrics fm = fontMetrics();
    const int room = text_rect().width();
    if (editing_ || fm.horizontalAdvance(t) <= room) return t;
    // The path's first component, then as much of its end as fits: the end
    // names the folders that tell installs and drafts apart.
    const int first = t.indexOf(QRegularExpression(QStringLiteral("[/\\\\]")), 1);
    const QString head = first > 0 ? t.left(first + 1) : QString();
    const QString dots(QChar(0x2026));
    const int left = room - fm.horizontalAdvance(head + dots);
    if (head.isEmpty() || left < room / 2) return fm.elidedText(t, Qt::ElideMiddle, room);
    int n = 0;
    while (n < t.size() - head.size() && fm.horizontalAdvance(t.right(n + 1)) <= left) ++n;
    QString tail = t.right(n);
    // Whole folder names where one begins within the tail.
    const int cut = tail.indexOf(QRegularExpression(QStringLiteral("[/\\\\]")));
    if (cut > 0 && cut < tail.size() / 2) tail = tail.mid(cut);
    return head + dots + tail;
}

void ElidedLineEdit::start_editing()
{
    if (editing_) return;
    editing_ = true;
    update();
}

void ElidedLineEdit::keyPressEvent(QKeyEvent* event)
{
    start_editing();
    QLineEdit::keyPressEvent(event);
}

void ElidedLineEdit::mousePressEvent(QMouseEvent* event)
{
    start_editing();
    QLineEdit::mousePressEvent(event);
}

void ElidedLineEdit::focusOutEvent(QFocusEvent* event)
{
    editing_ = false;
    QLineEdit::focusOutEvent(event);
}

void ElidedLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = shown_text();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p.drawText(text_rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
