/*
 * Reads a terminal's width through ioctl and turns SIGWINCH into a flag; without
 * watch_terminal_size the flag is never set.
 */
#include "cli/terminal.h"

#include <atomic>
#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace clip::cli {

namespace {

std::atomic<bool> resized{false};

extern "C" void on_resize(int)
{
    resized.store(true);
}

}  // namespace

int terminal_columns(int fd)
{
    winsize ws = {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

void watch_terminal_size()
{
    struct sigaction sa = {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a resize never interrupts a copy's own calls
    sigaction(SIGWINCH, &sa, nullptr);
}

bool terminal_resized()
{
    // Reading and clearing in one step keeps a signal that arrives in between from being lost.
    return resized.exchange(false);
}

}  // namespace clip::cli
