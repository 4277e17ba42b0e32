#pragma once
// Keys that work the same in every window of the program.
class QWidget;

// Enter on a focused push button of `window` presses it, as Space does; Qt
// does so by itself only inside dialogs.
void enter_presses_buttons(QWidget* window);
