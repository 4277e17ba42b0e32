#include "windows/keyboard.h"

#include <QPushButton>
#include <QWidget>

void enter_presses_buttons(QWidget* window)
{
    // An auto-default button answers Enter while it has the focus.
    for (auto* button : window->findChildren<QPushButton*>()) button->setAutoDefault(true);
}
