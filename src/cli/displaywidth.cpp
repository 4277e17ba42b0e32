/*
 * Measures UTF-8 text in terminal columns and shortens it to a given width. Both public functions
 * step through the bytes with next_char and add up char_width, so they agree on how wide a text
 * is. Malformed input cannot stall them, since each step moves on by at least one byte.
 */
#include "cli/terminal.h"

#include <cstdint>
#include <vector>

namespace clip::cli {

namespace {

// One character of UTF-8 text: its code point and its length in bytes;
// a byte that starts no valid sequence is a character of its own.
struct Char {
    char32_t code;
    std::size_t length;
};

// `i` must be below s.size(): the first byte is read unchecked.
Char next_char(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length is checked before the loop reads on, so a sequence cut off at the end of the text
    // is never read past it.
    if (n == 0 || i + n > s.size()) return {b, 1};
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return {b, 1};
        // Each following byte adds six bits: E4 B8 AD gives 0x4, 0x138, then 0x4E2D, a wide
        // character.
        c = (c << 6) | (t & 0x3F);
    }
    return {c, n};
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Combining marks, zero-width and format characters.
bool zero_width(char32_t c)
{
    return in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x200B, 0x200F) ||
           in(c, 0x20D0, 0x20FF) || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || c == 0xFEFF ||
           in(c, 0xE0100, 0xE01EF);
}

// East Asian Wide (W) and Fullwidth (F) blocks.
bool wide(char32_t c)
{
    return in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0x33FF) || in(c, 0x3400, 0x4DBF) ||
           in(c, 0x4E00, 0x9FFF) || in(c, 0xA000, 0xA4CF) || in(c, 0xA960, 0xA97F) || in(c, 0xAC00, 0xD7A3) ||
           in(c, 0xF900, 0xFAFF) || in(c, 0xFE10, 0xFE19) || in(c, 0xFE30, 0xFE6F) || in(c, 0xFF00, 0xFF60) ||
           in(c, 0xFFE0, 0xFFE6) || in(c, 0x1F300, 0x1F64F) || in(c, 0x1F900, 0x1F9FF) || in(c, 0x20000, 0x2FFFD) ||
           in(c, 0x30000, 0x3FFFD);
}

std::size_t char_width(char32_t c)
{
    if (c < 0x20 || in(c, 0x7F, 0x9F)) return 0;
    if (zero_width(c)) return 0;
    return wide(c) ? 2 : 1;
}

}  // namespace

std::size_t display_width(std::string_view text)
{
    std::size_t w = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Char c = next_char(text, i);
        w += char_width(c.code);
        i += c.length;
    }
    return w;
}

std::string cut_middle(const std::string& text, std::size_t columns)
{
    if (display_width(text) <= columns) return text;
    static constexpr std::string_view kGap = "...";
    if (columns < kGap.size()) return std::string(kGap.substr(0, columns));
    std::vector<Char> chars;
    // Decoded from the front once, so that the tail can be walked backwards in whole characters.
    for (std::size_t i = 0; i < text.size(); i += chars.back().length) chars.push_back(next_char(text, i));

    // The end gets the smaller half: a name's start usually tells more.
    const std::size_t room = columns - kGap.size();
    const std::size_t tail_room = room / 2;
    std::size_t tail_width = 0, tail_chars = 0, tail_bytes = 0;
    while (tail_chars < chars.size()) {
        const Char& c = chars[chars.size() - 1 - tail_chars];
        // A wide character that would overshoot ends the tail, which may leave a column unused.
        if (tail_width + char_width(c.code) > tail_room) break;
        tail_width += char_width(c.code);
        tail_bytes += c.length;
        ++tail_chars;
    }
    std::size_t head_width = 0, head_bytes = 0;
    for (std::size_t k = 0; k + tail_chars < chars.size(); ++k) {
        // The head also gets what the tail left over. With 10 columns and only wide characters,
        // room is 7 and tail_room 3: the tail takes one character, the head two of its 5 columns'
        // worth, 9 columns in all.
        if (head_width + char_width(chars[k].code) > room - tail_width) break;
        head_width += char_width(chars[k].code);
        head_bytes += chars[k].length;
    }
    return text.substr(0, head_bytes) + std::string(kGap) + text.substr(text.size() - tail_bytes);
}

}  // namespace clip::cli
