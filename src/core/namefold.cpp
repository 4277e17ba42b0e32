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

std::string valid_utf8(std::string_view text, char replacement)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (n <= 0) {
            out += replacement;
            ++at;
            continue;
        }
        out.append(text.substr(at, std::size_t(n)));
        at += std::size_t(n);
    }
    return out;
}

std::string_view cut_name(std::string_view utf8, std::size_t max_bytes)
{
    if (utf8.size() <= max_bytes) return utf8;
    // The last code point start at or before the limit: the cut when no
    // cluster boundary is found.
    std::size_t point = max_bytes;
    while (point > 0 && (static_cast<unsigned char>(utf8[point]) & 0xC0) == 0x80) --point;

    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    std::size_t pos = 0, cluster = 0;
    utf8proc_int32_t previous = -1, state = 0;
    while (pos <= max_bytes && pos < utf8.size()) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n =
            utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(utf8.size() - pos), &cp);
        if (n <= 0) return utf8.substr(0, point);  // not UTF-8 from here on
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) cluster = pos;
        previous = cp;
        pos += static_cast<std::size_t>(n);
    }
    return utf8.substr(0, cluster > 0 ? cluster : point);
}

}  // namespace clip
