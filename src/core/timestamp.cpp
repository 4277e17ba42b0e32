#include "core/timestamp.h"

namespace clip {

std::string time_stamp(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m.%d.%H-%M-%S", &tm);
    return buf;
}

std::string time_stamp() { return time_stamp(std::time(nullptr)); }

}  // namespace clip
