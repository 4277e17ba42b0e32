#pragma once
// The command line's commands, one row each: the usage, `help`, the dispatch,
// the settings rule, each command's options, the shell completions and the
// manual page's commands all read this table.
#include <string>
#include <string_view>
#include <vector>

namespace clip::cli {

class Cli;

struct Option {
    const char* name;               // "--output"
    const char* alias = nullptr;    // "-o"
    bool takes_value = false;
    const char* about = "";         // what zsh shows beside it, in English
    // The values it takes, between blanks ("markup plain"); without them a
    // value is a folder.
    const char* choices = nullptr;
    const char* value_name = "folder";  // what zsh calls the value
};

// The plain arguments of a command, as the completions offer them.
enum class Operands {
    None,
    Drafts,   // draft names (the shortcuts in draft-preview) and folders
    Folders,
    Files,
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
    const char* about;     // its line in zsh's list of commands, in English
    Operands operands = Operands::None;
    const char* operand_name = nullptr;  // what zsh calls one: "draft"
    bool one_operand = false;            // PATH, not PATH...
    // Its entry under COMMANDS in the manual page, after the synopsis (troff).
    const char* manual = "";
};

const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

// `help [COMMAND]`, answered before any command runs.
inline constexpr const char* kHelpCommand = "help";
// Its row, for the usage, the completions and the manual page; it is never
// dispatched (find_command does not find it).
const Command& help_command();

// The options that may stand before or after any command.
const std::vector<Option>& global_options();

// Runs the command line on its arguments (without the program's name); the exit status.
int run(std::vector<std::string> args);

}  // namespace clip::cli
