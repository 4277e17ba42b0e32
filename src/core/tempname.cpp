/*
 * Builds temporary names and recognises them again by parsing. temp_owner takes a name apart into
 * process id and machine mark, and the checks and the clean-up rest on its answer. The format
 * printed by temp_name and the one parsed by temp_owner must change together, or leftovers are no
 * longer recognised.
 */
#include "core/tempname.h"

#include "core/platform.h"
#include "core/platform/machine.h"
#include "core/u8path.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>

namespace fs = std::filesystem;

namespace clip {

namespace {

constexpr std::string_view kPrefix = ".cliptessa-";
constexpr std::size_t kMarkDigits = 8, kRandomDigits = 16;

// Looks at the first `count` characters only, so the caller checks what follows them. Capitals are
// refused, as the names are printed in lower case.
bool hex_digits(std::string_view s, std::size_t count)
{
    if (s.size() < count) return false;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = s[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The mark is a view into the parsed name and must not outlive it.
struct TempOwner {
    long pid = -1;          // -1: not one of our names
    std::string_view mark;  // empty: a name of an earlier version, made here
};

TempOwner temp_owner(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix) return {};
    name.remove_prefix(kPrefix.size());
    long pid = 0;
    std::size_t i = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 10; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == 0 || i >= name.size() || name[i] != '-') return {};
    name.remove_prefix(i + 1);
    std::string_view mark;
    // Without a machine part the ninth character is a random digit, not '-', so the mark stays
    // empty and all 16 digits are left for the check below.
    if (hex_digits(name, kMarkDigits) && name.size() > kMarkDigits && name[kMarkDigits] == '-') {
        mark = name.substr(0, kMarkDigits);
        name.remove_prefix(kMarkDigits + 1);
    }
    if (!hex_digits(name, kRandomDigits) || name.size() <= kRandomDigits || name[kRandomDigits] != '.') return {};
    return {pid, mark};
}

// FNV-1a: short, stable across versions and systems, and enough to keep a
// few machines of one shared folder apart.
std::string mark_of(std::string_view identity)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : identity) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[kMarkDigits + 1];
    // Folds the upper half of the hash into the lower: 8 digits and the final zero just fill the
    // buffer.
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>((h >> 32) ^ h));
    return buf;
}

}  // namespace

const std::string& machine_mark()
{
    static const std::string mark = mark_of(platform::machine_identity());
    return mark;
}

std::string temp_name(const std::string& kind)
{
    // One generator per thread, so that names are drawn without a lock.
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s%ld-%s-%016llx.", kPrefix.data(), platform::current_process_id(),
                  machine_mark().c_str(), static_cast<unsigned long long>(rng()));
    return buf + kind;
}

bool is_temp_name(const std::string& name)
{
    return temp_owner(name).pid >= 0;
}

bool is_stale_temp(const std::string& name)
{
    const TempOwner owner = temp_owner(name);
    if (owner.pid < 0) return false;
    // Another machine's process numbers say nothing about this one's.
    if (!owner.mark.empty() && owner.mark != machine_mark()) return false;
    // A leftover whose process number now belongs to another running process is kept.
    return !platform::process_alive(owner.pid);
}

void remove_stale_temps(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(to_path(folder), ec);
    // A folder that cannot be opened gives the end iterator at once, and an error while stepping
    // ends the loop.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (!is_stale_temp(from_path(p.filename()))) continue;
        // Kept apart from `ec`, so that one failed removal does not end the loop.
        std::error_code rm;
        platform::remove_tree(from_path(p), rm);  // does not follow links
    }
}

}  // namespace clip
