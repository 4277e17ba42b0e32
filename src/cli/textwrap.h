#pragma once
// Help text laid out for a terminal of a given width: lines broken at word
// boundaries (a blank, or between two Chinese characters), never inside a
// word, an option or a path, and never before a closing mark such as "，" or
// "）"; a continued line keeps its paragraph's indent, an option's text its column.
#include <cstddef>
#include <string>

namespace clip::cli {

// `text` with each line longer than `columns` - 1 display columns broken (the
// last column stays free: some consoles wrap a line that fills it). A word
// longer than a whole line is cut where it must.
std::string wrap_text(const std::string& text, std::size_t columns);

}  // namespace clip::cli
