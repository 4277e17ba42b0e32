/*
 * Builds names from the running process's id and a random number, and parses them back. The
 * clean-up lists one folder without descending and removes an entry only if its name parses in
 * full and its process no longer runs.
 */
#include "core/tempname.h"

#include "core/platform.h"
#include "core/u8path.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>

namespace fs = std::filesystem;

namespace clip {

namespace {

constexpr std::string_view kPrefix = ".cliptessa-";

// The process id of a temporary name of ours; -1 for any other name.
long temp_owner(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix) return -1;
    name.remove_prefix(kPrefix.size());
    long pid = 0;
    std::size_t i = 0;
    // Stops after ten digits; an eleventh then fails the test for '-' below, so the name counts as
    // foreign.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 10; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == 0 || i >= name.size() || name[i] != '-') return -1;
    name.remove_prefix(i + 1);
    // 18 is sixteen hex digits, the dot and at least one character of kind, so a name with an
    // empty kind is not recognised.
    if (name.size() < 18 || name[16] != '.') return -1;
    for (std::size_t k = 0; k < 16; ++k) {
        const char c = name[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    }
    return pid;
}

}  // namespace

std::string temp_name(const std::string& kind)
{
    // One generator per thread, so that concurrent callers need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld-%016llx.", kPrefix.data(), platform::current_process_id(),
                  static_cast<unsigned long long>(rng()));
    return buf + kind;
}

bool is_temp_name(const std::string& name)
{
    return temp_owner(name) >= 0;
}

bool is_stale_temp(const std::string& name)
{
    const long pid = temp_owner(name);
    return pid >= 0 && !platform::process_alive(pid);
}

void remove_stale_temps(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(to_path(folder), ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (!is_stale_temp(from_path(p.filename()))) continue;
        // Kept apart from ec, which ends the loop: one failed removal must not stop the rest.
        std::error_code rm;
        platform::remove_tree(from_path(p), rm);  // does not follow links
    }
}

}  // namespace clip
