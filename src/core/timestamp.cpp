/*
 * Formats times as local time through strftime, using the localtime variants that fill a caller's
 * tm instead of a shared one.
 */
#include "core/timestamp.h"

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

}  // namespace clip
