#pragma once
// The line edit of a folder box: until the user clicks into it or presses a
// key there, a path too long for it is shown elided in the middle, so that
// both its start and the folders at its end (which tell installs and drafts
// apart) stay in sight; the window's first focus alone does not unfold it.
#include <QLineEdit>

class ElidedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // What the box shows now: the whole text, or its start and end around "…".
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect text_rect() const;
    void start_editing();
    bool editing_ = false;
};
