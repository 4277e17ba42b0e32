/*
 * Converts by copying bytes between char and char8_t strings, because std::filesystem reads and
 * returns char8_t text as UTF-8.
 */
#include "core/u8path.h"

namespace clip {

std::filesystem::path to_path(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string from_path(const std::filesystem::path& path)
{
    const std::u8string s = path.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace clip
