// cliptessa-cli: the same operations as the window program, for scripts and
// machines without a desktop session (cli/commandtable.h lists the commands).
#include "cli/commandtable.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The manifest makes argv and the C runtime UTF-8; the console must show it so too.
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    return clip::cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
