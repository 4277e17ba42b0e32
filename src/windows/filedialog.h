#pragma once
// Qt's own file dialog as the program shows it: its columns speak Chinese
// whatever the system's locale (under "C" Qt's model says "Folder", "unknown"
// and "Jan"), and each column is as wide as what it holds.
class QFileDialog;

// Gives `dialog` its Chinese columns and its sizes. Call before it is shown;
// a dialog of the system (Windows' own) is left alone.
void prepare_file_dialog(QFileDialog& dialog);
