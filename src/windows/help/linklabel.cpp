/*
 * Shows an address as a label that looks and acts like a web link. The enter, leave and press
 * events call change_color, change_cursor and go_link, which share set_foreground for the colour
 * and is_click for whether the link was opened.
 */
#include "windows/help/linklabel.h"

#include "core/platform.h"

#include <QFont>
#include <QMouseEvent>

LinkLabel::LinkLabel(QWidget* text_area, const QString& address, const QString& text)
    : QLabel(text, text_area), link(address)
{
    // Setting a style sheet replaces the whole previous one, so set_foreground repeats the white
    // background each time.
    QFont f(QStringLiteral("微软雅黑"));
    f.setPointSize(13);
    setFont(f);
    set_foreground({});
}

void LinkLabel::set_foreground(const QString& colour)
{
    foreground_ = colour;
    QString css = QStringLiteral("background-color: #FFFFFF;");
    if (!colour.isEmpty()) css += QStringLiteral(" color: %1;").arg(colour);
    setStyleSheet(css);
}

void LinkLabel::change_color()
{
    set_foreground(QStringLiteral("#D52BC4"));
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::change_cursor()
{
    // After a click the label keeps the hover colour; an unopened link turns blue.
    if (!is_click) set_foreground(QStringLiteral("blue"));
    setCursor(Qt::IBeamCursor);
}

void LinkLabel::go_link()
{
    is_click = true;
    clip::platform::open_location(link.toStdString());
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    change_color();
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    change_cursor();
    QLabel::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) go_link();
    QLabel::mousePressEvent(event);
}
