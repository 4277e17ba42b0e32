#include "cli/interrupts.h"

#include <csignal>
#include <initializer_list>

namespace clip::cli {

namespace {

extern "C" void on_signal(int sig)
{
    record_interrupt(sig);
}

}  // namespace

void catch_interrupts()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Restarted system calls keep the copy's own calls whole; the first signal
    // only sets the flag, and the default comes back for a second one.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

const char* interrupt_name()
{
    switch (interrupt_signal()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}

}  // namespace clip::cli
