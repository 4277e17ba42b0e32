/*
 * Writes a status text and updates the button that belongs to it, which is found by object name
 * anywhere in the label's window.
 */
#include "windows/statusline.h"

#include <QLabel>
#include <QPushButton>

QPushButton* open_kept_button(const QLabel* label)
{
    // A label that is its own window has no toolbox around it to search.
    if (!label || label->window() == label) return nullptr;
    return label->window()->findChild<QPushButton*>(QLatin1String(kOpenKeptName));
}

void show_status(QLabel* label, const QString& text, const QString& kept_folder)
{
    if (!label) return;
    label->setText(text);
    QPushButton* open = open_kept_button(label);
    if (!open) return;
    open->setProperty("folder", kept_folder);
    open->setToolTip(kept_folder);
    open->setVisible(!kept_folder.isEmpty());
}
