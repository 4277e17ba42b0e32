#pragma once
// Where a fixed-size window goes: at its wanted position when the whole
// window fits on the screen there, else centred on the screen. Sizes are in
// logical pixels, so a scale factor that shrinks the screen is taken in.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner for a window of `size` (frame included) on `screen`
// (the screen's available area).
QPoint placed(const QRect& screen, const QSize& size, const QPoint& wanted);

// Moves the window to placed(...) on the screen it will show on.
void place_on_screen(QWidget* window, const QPoint& wanted);
