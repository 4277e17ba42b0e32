#include "cli/interrupts.h"

#include <csignal>

#include <windows.h>

namespace clip::cli {

namespace {

BOOL WINAPI on_console_event(DWORD event)
{
    int sig = SIGTERM;  // window closed, log-off, shut-down
    if (event == CTRL_C_EVENT) sig = SIGINT;
    else if (event == CTRL_BREAK_EVENT) sig = SIGBREAK;
    // A second one goes to the default handler, which ends the program at once.
    if (!record_interrupt(sig)) return FALSE;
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

const char* interrupt_name()
{
    switch (interrupt_signal()) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case SIGTERM: return "窗口关闭";
    default: return "";
    }
}

}  // namespace clip::cli
