/*
 * Copies a manual page template up to its marker line, puts one troff entry per command there,
 * then copies the rest. Each entry's heading passes through a small scanner that tracks the
 * current font, so escapes appear only where the font changes.
 */
#include "cli/manualpage.h"

#include "cli/commandtable.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace clip::cli {

namespace {

bool word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

bool placeholder(std::string_view word)
{
    // Digits and dashes pass too, so "DIR" and "16" are placeholders, while "-V" is ruled out by
    // its dash. The word must not be empty, because front() is read.
    for (char c : word)
        if (std::islower(static_cast<unsigned char>(c))) return false;
    return word.front() != '-';
}

std::string entry(const Command& c)
{
    return std::string(".TP\n.B ") + troff_synopsis(c.synopsis) + "\n" + c.manual + "\n";
}

}  // namespace

std::string troff_synopsis(std::string_view synopsis)
{
    std::string out;
    char font = 'B';  // what .B starts in
    auto use = [&](char wanted) {
        if (font != wanted) out += std::string("\\f") + wanted;
        font = wanted;
    };
    // "[--out DIR]" becomes "\fR[\fB\-\-out \fIDIR\fR]"; a space keeps the current font.
    for (std::size_t i = 0; i < synopsis.size();) {
        const char c = synopsis[i];
        if (c == ' ') {
            out += c;
            ++i;
            continue;
        }
        if (!word_char(c)) {
            use('R');
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < synopsis.size() && word_char(synopsis[end])) ++end;
        const std::string_view word = synopsis.substr(i, end - i);
        const bool italic = placeholder(word);
        use(italic ? 'I' : 'B');
        for (char w : word) out += w == '-' ? std::string("\\-") : std::string(1, w);
        // A placeholder ends its italics at once: what follows it is roman.
        if (italic) use('R');
        i = end;
    }
    return out;
}

std::string manual_page(std::string_view page)
{
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t end = std::min(page.find('\n', at), page.size());
        // The whole line must match: trailing blanks or a carriage return prevent it.
        if (page.substr(at, end - at) == kCommandsMark) {
            std::string out(page.substr(0, at));
            for (const Command& c : commands()) out += entry(c);
            out += entry(help_command());
            if (end < page.size()) out += page.substr(end + 1);
            return out;
        }
        // On a last line without a newline this passes page.size() and ends the loop.
        at = end + 1;
    }
    throw std::invalid_argument("the manual page's template has no line " + std::string(kCommandsMark));
}

}  // namespace clip::cli
