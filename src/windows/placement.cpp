#include "windows/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint placed(const QRect& screen, const QSize& size, const QPoint& wanted)
{
    const QRect at(screen.topLeft() + wanted, size);
    if (screen.contains(at)) return at.topLeft();
    // Centred; a window larger than the screen keeps its title bar on it.
    return QPoint(screen.x() + std::max(0, (screen.width() - size.width()) / 2),
                  screen.y() + std::max(0, (screen.height() - size.height()) / 2));
}

void place_on_screen(QWidget* window, const QPoint& wanted)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->move(wanted);
        return;
    }
    // The frame is not known before the window is shown; allow for a usual one.
    const QSize frame(window->width() + 2 * 8, window->height() + 40);
    window->move(placed(screen->availableGeometry(), frame, wanted));
}
