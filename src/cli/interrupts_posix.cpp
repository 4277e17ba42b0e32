#include "cli/interrupts.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace clip::cli {

namespace {

// Read by the copy's worker threads too: an atomic, which a handler may use
// as long as it needs no lock.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int sig)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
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
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}

}  // namespace clip::cli
