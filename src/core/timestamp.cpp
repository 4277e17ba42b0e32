/*
 * Formats local times and builds folder names from them, giving up bytes of the draft's name first
 * when the whole grows too long.
 */
#include "core/timestamp.h"

#include "core/namefold.h"

namespace clip {

std::string local_time(std::time_t t, const char* format)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string time_stamp(std::time_t t) { return local_time(t, "%m.%d.%H-%M-%S"); }

std::string time_stamp() { return time_stamp(std::time(nullptr)); }

std::string stamped_name(std::string_view draft, std::string_view middle, std::string_view stamp, std::size_t reserve)
{
    const std::size_t fixed = middle.size() + stamp.size() + reserve;
    // A middle of 8 bytes, a stamp of 14 and a reserve of 4 leave 229. The test keeps the unsigned
    // subtraction from wrapping.
    const std::size_t room = fixed < kNameBytes ? kNameBytes - fixed : 0;
    std::string name(cut_name(draft, room));
    name += middle;
    name += stamp;
    return name;
}

}  // namespace clip
