#include "core/platform.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <utility>

// What both systems share; the rest is in platform_posix.cpp and platform_windows.cpp.
namespace clip::platform {
namespace {

std::mutex& open_mutex()
{
    static std::mutex m;
    return m;
}

OpenHandler& open_handler()
{
    static OpenHandler h;
    return h;
}

struct ProcessList {
    std::mutex m;
    std::optional<std::vector<std::string>> names;
};

// Made on first use, so that a test program may set it before main.
ProcessList& process_list()
{
    static ProcessList list;
    return list;
}

std::mutex& durable_mutex()
{
    static std::mutex m;
    return m;
}

DurableObserver& durable_observer()
{
    static DurableObserver o;
    return o;
}

// Lets notify_durable return without taking the mutex while no observer is set.
std::atomic<bool> g_observed{false};
std::atomic<FlushMode> g_flush_mode{FlushMode::Auto};

}  // namespace

void set_flush_mode(FlushMode mode) { g_flush_mode.store(mode); }
FlushMode flush_mode() { return g_flush_mode.load(); }

void set_durable_observer(DurableObserver observer)
{
    std::lock_guard lock(durable_mutex());
    g_observed = bool(observer);
    durable_observer() = std::move(observer);
}

int notify_durable(DurableStep step, const std::string& path, const std::string& to)
{
    if (!g_observed.load(std::memory_order_relaxed)) return 0;
    DurableObserver o;
    {
        std::lock_guard lock(durable_mutex());
        o = durable_observer();
    }
    // Checked again because the observer may have been removed after the flag was read.
    return o ? o(step, path, to) : 0;
}

void set_process_list(std::optional<std::vector<std::string>> names)
{
    ProcessList& l = process_list();
    std::lock_guard lock(l.m);
    l.names = std::move(names);
}

std::optional<std::vector<std::string>> given_process_list()
{
    ProcessList& l = process_list();
    std::lock_guard lock(l.m);
    // A copy, so the caller can read it after the lock is released.
    return l.names;
}

void write_file_atomic(const std::string& path, std::string_view data, FileFlush flush)
{
    bool given = false;
    write_file_atomic_pieces(path, [&](std::string& piece) {
        if (given) return false;
        piece.assign(data);
        return given = true;
    }, flush);
}

void set_open_handler(OpenHandler handler)
{
    std::lock_guard lock(open_mutex());
    open_handler() = std::move(handler);
}

void open_location(const std::string& target)
{
    OpenHandler h;
    {
        std::lock_guard lock(open_mutex());
        h = open_handler();
    }
    // Called outside the lock: a handler may set another.
    if (h) h(target);
    else system_open(target);
}

}  // namespace clip::platform
