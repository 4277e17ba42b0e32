#pragma once
// The toolbox's status line: the whole text, wrapped, and beside it a button
// that opens the folder where the run that set the text kept its work.
#include <QString>

class QLabel;
class QPushButton;

// The button's object name; the toolbox puts it beside its status label.
inline constexpr const char* kOpenKeptName = "open_kept";

// Sets the label's text. The button beside it (if the label has one) offers
// `kept_folder`, or hides when there is none: a new text always says whether
// something was kept, so an older offer never stands beside it.
void show_status(QLabel* label, const QString& text, const QString& kept_folder = {});

// The button beside `label`, or nullptr.
QPushButton* open_kept_button(const QLabel* label);
