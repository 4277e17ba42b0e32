#include "core/platform.h"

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

}  // namespace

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
    return l.names;
}

void write_file_atomic(const std::string& path, std::string_view data)
{
    bool given = false;
    write_file_atomic_pieces(path, [&](std::string& piece) {
        if (given) return false;
        piece.assign(data);
        return given = true;
    });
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
