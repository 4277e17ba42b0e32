/*
 * Splits a signed count of microseconds into hours, minutes, seconds and milliseconds, first as
 * numbers and then as zero-padded text. The text form is built from the numeric one, so both round
 * down and only the hours can be negative.
 */
#include "subtitles/cues.h"

#include <cstdio>

namespace clip::subtitles {

namespace {

constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
constexpr std::int64_t kMicrosPerMinute = 60'000'000;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Fixed-width digits of a value known to fit.
std::string digits(std::int64_t v, int width)
{
    std::string s(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0 && v > 0; --i, v /= 10) s[static_cast<std::size_t>(i)] = char('0' + v % 10);
    return s;
}

}  // namespace

TimeFields time_fields(std::int64_t t)
{
    // Floor division with remainders that are never negative.
    std::int64_t hours = t / kMicrosPerHour;
    std::int64_t rest = t % kMicrosPerHour;
    // For -1 the division gives hour 0 and rest -1; this turns it into hour -1 and 59 min 59 s 999
    // ms.
    if (rest < 0) {
        rest += kMicrosPerHour;
        --hours;
    }
    TimeFields f;
    f.hours = hours;
    f.minutes = static_cast<int>(rest / kMicrosPerMinute);
    rest %= kMicrosPerMinute;
    f.seconds = static_cast<int>(rest / kMicrosPerSecond);
    f.milliseconds = static_cast<int>(rest % kMicrosPerSecond / 1000);
    return f;
}

TimeParts time_parts(std::int64_t t)
{
    const TimeFields f = time_fields(t);
    std::string hours;
    if (f.hours >= 0 && f.hours < 100) {
        hours = digits(f.hours, 2);
    } else {
        // digits() would keep the last two digits and turn 100 hours into "00"; snprintf widens
        // the field and writes a minus sign.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(f.hours));
        hours = buf;
    }
    return {hours, digits(f.minutes, 2), digits(f.seconds, 2), digits(f.milliseconds, 3)};
}

}  // namespace clip::subtitles
