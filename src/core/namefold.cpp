#include "core/namefold.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace clip {

namespace {

struct FreeMapped {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// utf8proc's map with `options`; false when the text is not valid UTF-8.
bool map(std::string_view text, int options, std::string& out)
{
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &mapped, static_cast<utf8proc_option_t>(options));
    std::unique_ptr<utf8proc_uint8_t, FreeMapped> owner(mapped);
    if (n < 0 || !mapped)
        return false;
    out.assign(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::string nfc(std::string_view utf8)
{
    std::string out;
    if (utf8.empty() || !map(utf8, UTF8PROC_STABLE | UTF8PROC_COMPOSE, out))
        return std::string(utf8);
    return out;
}

std::string fold_name(std::string_view utf8)
{
    std::string out;
    if (!utf8.empty() && map(utf8, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD, out))
        return out;
    // Not UTF-8: no Unicode meaning to fold, but ASCII case is still case.
    out.assign(utf8);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace clip
