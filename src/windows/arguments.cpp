/*
 * Scans the argument list for the working folder.
 */
#include "windows/arguments.h"

#include "core/paths.h"
#include "core/u8path.h"

std::filesystem::path work_folder_argument(const QStringList& args)
{
    std::filesystem::path folder;
    // Starts past the program name; stopping one short keeps `args[i + 1]` valid, so a trailing
    // "-C" is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QStringLiteral("-C") || args[i] == QStringLiteral("--workdir"))
            folder = clip::to_path(clip::make_absolute(args[i + 1].toStdString()));
    return folder;
}
