#include "cli/interrupts.h"

#include <atomic>
#include <csignal>

#include <windows.h>

namespace clip::cli {

namespace {

// Set from the console's own thread, read by the run's workers.
std::atomic<int> g_signal{0};

BOOL WINAPI on_console_event(DWORD event)
{
    int sig = SIGTERM;  // window closed, log-off, shut-down
    if (event == CTRL_C_EVENT) sig = SIGINT;
    else if (event == CTRL_BREAK_EVENT) sig = SIGBREAK;
    int none = 0;
    // A second one goes to the default handler, which ends the program at once.
    if (!g_signal.compare_exchange_strong(none, sig)) return FALSE;
    // The system ends the program as soon as this returns for a closed window:
    // waiting here gives the run its few seconds to clean up and print.
    if (sig == SIGTERM) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void catch_interrupts()
{
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

int interrupt_signal()
{
    return g_signal.load();
}

int interrupt_status()
{
    return g_signal.load() == SIGTERM ? 143 : 130;
}

const char* interrupt_name()
{
    switch (g_signal.load()) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case SIGTERM: return "窗口关闭";
    default: return "";
    }
}

}  // namespace clip::cli
