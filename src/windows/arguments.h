#pragma once
// The window program's command line.
#include <QStringList>

#include <filesystem>

// The working folder named by "-C DIR" or "--workdir DIR" (the last one wins),
// made absolute against the current folder; empty when none is named. The
// text goes through UTF-8, so Chinese names survive on Windows too.
std::filesystem::path work_folder_argument(const QStringList& args);
