#pragma once
#include <QByteArray>
#include <QIcon>

class QWidget;

// The program's icon: a Windows icon file (one 256x256 32-bit PNG image).
QByteArray program_icon_file();
// Writes "tmp.ico" in the working directory, loads it at once, sets it on the
// window and deletes the file again.
void apply_program_icon(QWidget* window);
