#include "cli/textwrap.h"

#include "cli/terminal.h"

#include <string_view>
#include <vector>

namespace clip::cli {

namespace {

// One character of the text: its bytes and its columns.
struct Glyph {
    std::string_view bytes;
    std::size_t width;
    char32_t code;
};

std::vector<Glyph> glyphs(std::string_view line)
{
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        if (i + n > line.size()) n = 1;
        char32_t code = n == 1 ? b : char32_t(b & (0x7F >> n));
        for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        const std::string_view bytes = line.substr(i, n);
        out.push_back({bytes, display_width(bytes), code});
        i += n;
    }
    return out;
}

// Marks that stay with the character before them, and ones that stay with the one after.
bool closes(char32_t c)
{
    static const std::u32string_view marks = U"，。、；：！？）》」』】〕…,.;:!?)]}%";
    return marks.find(c) != std::u32string_view::npos;
}
bool opens(char32_t c)
{
    static const std::u32string_view marks = U"（《「『【〔([{";
    return marks.find(c) != std::u32string_view::npos;
}
bool wide(const Glyph& g) { return g.width == 2; }

// True when a line may break between a and b (neither is a blank).
bool breaks_between(const Glyph& a, const Glyph& b)
{
    if (closes(b.code) || opens(a.code)) return false;
    return wide(a) || wide(b);
}

// The column where a continued line starts: after "用法：", after an option's
// name and the blanks that follow it, or at the paragraph's own indent.
std::size_t hanging_indent(const std::vector<Glyph>& g)
{
    std::size_t lead = 0;
    while (lead < g.size() && g[lead].code == ' ') ++lead;
    std::string start;
    for (std::size_t i = lead; i < g.size() && i < lead + 3; ++i) start += g[i].bytes;
    if (start.rfind("用法：", 0) == 0) return lead + display_width("用法：");
    if (lead < g.size() && g[lead].code == '-') {
        std::size_t col = lead, i = lead;
        while (i < g.size()) {
            if (g[i].code == ' ' && i + 1 < g.size() && g[i + 1].code == ' ') {
                while (i < g.size() && g[i].code == ' ') col += g[i++].width;
                return i < g.size() ? col : lead;
            }
            col += g[i++].width;
        }
    }
    return lead;
}

void wrap_line(std::string_view line, std::size_t room, std::string& out)
{
    const std::vector<Glyph> g = glyphs(line);
    std::size_t total = 0;
    for (const auto& x : g) total += x.width;
    if (total <= room) {
        out += line;
        return;
    }
    std::size_t indent = hanging_indent(g);
    if (indent * 2 > room) indent = std::min<std::size_t>(4, room / 4);

    std::size_t i = 0;
    std::size_t col = 0;  // columns on the current output line
    bool first = true;
    while (i < g.size()) {
        if (!first) {
            while (i < g.size() && g[i].code == ' ') ++i;  // a break eats its blanks
            if (i >= g.size()) break;
            out += '\n';
            out.append(indent, ' ');
            col = indent;
        }
        // The longest run from i that fits, ending at a break opportunity.
        std::size_t w = col, j = i, last_break = i;
        while (j < g.size() && w + g[j].width <= room) {
            w += g[j].width;
            ++j;
            if (j == g.size() || g[j].code == ' ' || (g[j - 1].code != ' ' && breaks_between(g[j - 1], g[j]))) last_break = j;
        }
        if (j == g.size()) last_break = j;
        // A word longer than the line is cut where it must.
        if (last_break == i) last_break = j > i ? j : i + 1;
        for (std::size_t k = i; k < last_break; ++k) out += g[k].bytes;
        // Blanks at the end of a broken line are not printed.
        while (!out.empty() && out.back() == ' ' && last_break < g.size()) out.pop_back();
        i = last_break;
        first = false;
    }
}

}  // namespace

std::string wrap_text(const std::string& text, std::size_t columns)
{
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t eol = text.find('\n', pos);
        const std::size_t end = eol == std::string::npos ? text.size() : eol;
        wrap_line(std::string_view(text).substr(pos, end - pos), room, out);
        if (eol == std::string::npos) break;
        out += '\n';
        pos = eol + 1;
    }
    return out;
}

}  // namespace clip::cli
