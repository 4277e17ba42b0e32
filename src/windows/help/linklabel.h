#pragma once
// A clickable address set into the help page.
#include <QLabel>
#include <QString>

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(QWidget* text_area, const QString& link, const QString& text);

    QString link;
    bool is_click = false;

    void change_color();   // pointer enters
    void change_cursor();  // pointer leaves
    void go_link();        // left button pressed

    QString foreground() const { return foreground_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void set_foreground(const QString& colour);
    QString foreground_;  // empty: the toolkit's default label colour
};
