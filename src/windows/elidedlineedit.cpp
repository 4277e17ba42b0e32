#include "windows/elidedlineedit.h"

#include <QPainter>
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
    if (editing_) return text();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, text_rect().width());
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
