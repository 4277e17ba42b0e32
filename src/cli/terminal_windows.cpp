#include "cli/terminal.h"

#include <io.h>
#include <windows.h>

namespace clip::cli {

namespace {

int last_columns = 0;

}  // namespace

int terminal_columns(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void watch_terminal_size()
{
    last_columns = terminal_columns(2);
}

// The console sends no signal: the width is compared at each redraw.
bool terminal_resized()
{
    const int now = terminal_columns(2);
    if (now == last_columns) return false;
    last_columns = now;
    return true;
}

}  // namespace clip::cli
