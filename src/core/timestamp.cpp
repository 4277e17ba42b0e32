#include "core/timestamp.h"

namespace clip {

std::string time_stamp(std::time_t t)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%m.%d.%H-%M-%S", &tm);
    return buf;
}

std::string time_stamp() { return time_stamp(std::time(nullptr)); }

}  // namespace clip
