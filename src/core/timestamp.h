#pragma once
#include <ctime>
#include <string>

namespace clip {

// Local time as "%m.%d.%H-%M-%S" (no year): the end of every created folder's name.
std::string time_stamp();
std::string time_stamp(std::time_t t);

// Local time in a strftime `format` (at most 31 characters long).
std::string local_time(std::time_t t, const char* format);

}  // namespace clip
