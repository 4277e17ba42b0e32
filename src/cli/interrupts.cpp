#include "cli/interrupts.h"

#include <atomic>
#include <csignal>

namespace clip::cli {

namespace {

// Set by a signal handler or the console's own thread, read by the run's
// workers: an atomic, which a handler may use as long as it needs no lock.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

bool record_interrupt(int sig)
{
    int none = 0;
    return g_signal.compare_exchange_strong(none, sig);
}

int interrupt_signal()
{
    return g_signal.load();
}

int interrupt_status()
{
    return g_signal.load() == SIGTERM ? 143 : 130;
}

}  // namespace clip::cli
