#pragma once
// cliptessa-cli's manual page: the prose of a template, its commands written
// from the command table when the program is built.
#include <string>
#include <string_view>

namespace clip::cli {

// The line of the template that the commands replace.
inline constexpr std::string_view kCommandsMark = "@COMMANDS@";

// `page` with its line kCommandsMark replaced by one entry per command (help
// last): ".TP", the synopsis in bold, what the command does. Throws
// std::invalid_argument when the page has no such line.
std::string manual_page(std::string_view page);

// A synopsis as troff shows it in bold: options and literal words bold,
// placeholders (DIR) italic, brackets, bars and dots roman, "-" as "\-".
std::string troff_synopsis(std::string_view synopsis);

}  // namespace clip::cli
