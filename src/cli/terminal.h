#pragma once
// The terminal as the progress bar sees it: how many columns it has, whether
// it was resized, and how many columns a text takes there.
#include <cstddef>
#include <string>
#include <string_view>

namespace clip::cli {

// Columns of the terminal that `fd` writes to; 0 when it is not a terminal or
// does not say.
int terminal_columns(int fd);

// From now on a change of the terminal's size is noticed (SIGWINCH here).
void watch_terminal_size();
// True once after each change of size noticed since the last call.
bool terminal_resized();

// Columns that UTF-8 text takes on a terminal: East Asian wide and fullwidth
// characters (Chinese among them) take two, combining marks none, the rest
// one. Bytes that are not UTF-8 count one each.
std::size_t display_width(std::string_view text);

// `text` when it fits in `columns`; otherwise its start and its end with
// "..." between them, cut at whole characters, at most `columns` wide.
std::string cut_middle(const std::string& text, std::size_t columns);

}  // namespace clip::cli
