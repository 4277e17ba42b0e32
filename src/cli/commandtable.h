#pragma once
// The command line's commands, one row each: the usage, `help`, the dispatch,
// the settings rule and each command's options all read this table, and a
// test holds the shell completions and the manual page to it.
#include <string>
#include <string_view>
#include <vector>

namespace clip::cli {

class Cli;

struct Option {
    const char* name;               // "--output"
    const char* alias = nullptr;    // "-o"
    bool takes_value = false;
};

struct Command {
    const char* name;
    const char* summary;   // one line in the usage
    const char* synopsis;  // "pack DRAFT... -o DIR [--index-only] [--zip]"
    const char* help;      // what `help COMMAND` shows under the synopsis
    // config.ini is made in the working folder when missing; otherwise the
    // command only reads one that exists (to find draft names) and never makes it.
    bool needs_settings;
    std::vector<Option> options;  // besides --help, which every command takes
    int (Cli::*run)(std::vector<std::string> args);
};

const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

// `help [COMMAND]`, answered before any command runs.
inline constexpr const char* kHelpCommand = "help";

// The options that may stand before or after any command.
const std::vector<Option>& global_options();

// Runs the command line on its arguments (without the program's name); the exit status.
int run(std::vector<std::string> args);

}  // namespace clip::cli
