#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace clip {

// Local time as "%m.%d.%H-%M-%S" (no year): the end of every created folder's name.
std::string time_stamp();
std::string time_stamp(std::time_t t);

// The most bytes a file name may have: 255, as ext4, NTFS and exFAT allow
// (the latter two count UTF-16 units, never more than the UTF-8 bytes).
inline constexpr std::size_t kNameBytes = 255;

// "{draft}{middle}{stamp}", the name of a folder made for a draft. When the
// name, with `reserve` bytes more (".zip"), would pass kNameBytes, the draft's
// part is shortened at a character boundary: the middle and the stamp stay.
std::string stamped_name(std::string_view draft, std::string_view middle, std::string_view stamp,
                         std::size_t reserve = 0);

// Local time in a strftime `format` (at most 31 characters long).
std::string local_time(std::time_t t, const char* format);

}  // namespace clip
