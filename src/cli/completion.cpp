/*
 * Builds the shell completion scripts for bash and zsh as text, combining fixed snippets of shell
 * code with parts generated from the command table. Small helpers collect commands and options as
 * pointers into the table, filter them, and join their names into word lists or case patterns. The
 * two builders then append the pieces strictly in the order the shell will read them, since a
 * later part relies on functions and variables set by an earlier one. Nothing is run or written
 * here: the caller gets a string, and draft names are looked up by the script when the user
 * completes.
 */
#include "cli/completion.h"

#include "cli/commandtable.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace clip::cli {

namespace {

// The table's commands, without help.
std::vector<const Command*> table_commands()
{
    std::vector<const Command*> out;
    for (const Command& c : commands()) out.push_back(&c);
    return out;
}

// Every command, help last.
std::vector<const Command*> all_commands()
{
    std::vector<const Command*> out = table_commands();
    out.push_back(&help_command());
    return out;
}

// The options of every command, global ones first, each once.
std::vector<const Option*> all_options()
{
    // A flag and a value-taking option of the same name both stay in the list, so a filter on
    // takes_value still finds the second one. Otherwise the first row seen is kept, and its
    // choices are the ones bash offers.
    std::vector<const Option*> out;
    for (const Option& o : global_options()) out.push_back(&o);
    for (const Command& c : commands())
        for (const Option& o : c.options)
            if (std::none_of(out.begin(), out.end(), [&](const Option* seen) {
                    // One name may be a flag in one command and take a value in another.
                    return std::string(seen->name) == o.name && seen->takes_value == o.takes_value;
                }))
                out.push_back(&o);
    return out;
}

// The ways an option is typed, its alias first, joined by `sep`: "-o|--output".
std::string spellings(const std::vector<const Option*>& options, const char* sep)
{
    // An option without an alias gives its name alone. With "|", the options -o/--output and --zip
    // give "-o|--output|--zip", a case pattern; with a blank the same call gives a word list for
    // compgen.
    std::string out;
    for (const Option* o : options)
        for (const char* s : {o->alias, o->name})
            if (s) out += (out.empty() ? "" : sep) + std::string(s);
    return out;
}

// The result points into `options`, so pass a vector that outlives it, such as one held by the
// table, and not a temporary.
std::vector<const Option*> pointers(const std::vector<Option>& options)
{
    std::vector<const Option*> out;
    for (const Option& o : options) out.push_back(&o);
    return out;
}

std::vector<const Option*> where(const std::vector<const Option*>& options, const std::function<bool(const Option&)>& keep)
{
    std::vector<const Option*> out;
    for (const Option* o : options)
        if (keep(*o)) out.push_back(o);
    return out;
}

std::string names(const std::vector<const Command*>& list, const char* sep)
{
    std::string out;
    for (const Command* c : list) out += (out.empty() ? "" : sep) + std::string(c->name);
    return out;
}

// Reads commands() and so never returns the help row, which has its own arm in both scripts.
std::vector<const Command*> taking(Operands kind)
{
    std::vector<const Command*> out;
    for (const Command& c : commands())
        if (c.operands == kind) out.push_back(&c);
    return out;
}

// The loop stops before the last word so that COMP_WORDS[i + 1] exists, and a later -C overrides
// an earlier one. A typed "~" reaches the script unexpanded, so it is replaced by $HOME by hand. A
// relative XDG_DATA_HOME is ignored.
const char* const kBashHome = R"sh(# bash completion for cliptessa-cli

# The working folder the command would use: -C/--workdir on the line, else
# $CLIPTESSA_HOME, else ${XDG_DATA_HOME:-~/.local/share}/cliptessa.
_cliptessa_cli_home()
{
    local i dir=
    for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        case ${COMP_WORDS[i]} in
            -C|--workdir) dir=${COMP_WORDS[i + 1]} ;;
            --workdir=*) dir=${COMP_WORDS[i]#--workdir=} ;;
        esac
    done
    if [[ -n $dir ]]; then
        [[ $dir == "~"* ]] && dir=$HOME${dir#"~"}
        printf '%s\n' "$dir"
    elif [[ -n $CLIPTESSA_HOME ]]; then
        printf '%s\n' "$CLIPTESSA_HOME"
    elif [[ $XDG_DATA_HOME == /* ]]; then
        printf '%s\n' "$XDG_DATA_HOME/cliptessa"
    else
        printf '%s\n' "$HOME/.local/share/cliptessa"
    fi
}

)sh";

// The body of a case arm, closing `;;` included; the caller writes the pattern and ")" before it.
// The -f test drops the unexpanded glob left when no shortcut exists. IFS is a newline both for
// joining and for splitting, so a draft name with blanks stays one suggestion.
const char* const kBashDrafts = R"sh(
            # Draft names: the shortcuts in draft-preview, read as they are
            # (completing never rebuilds or creates anything); and folders.
            local names=() f
            for f in "$(_cliptessa_cli_home)"/draft-preview/*.lnk; do
                [[ -f $f ]] || continue
                f=${f##*/}
                names+=("${f%.lnk}")
            done
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
            _filedir -d ;;
)sh";

// Must open the zsh script, because compinit looks for #compdef on the first line. In the glob, N
// gives an empty list when nothing matches, "." keeps regular files, and :t:r strips the folder
// and the extension.
const char* const kZshDrafts = R"sh(#compdef cliptessa-cli
# zsh completion for cliptessa-cli

# The draft names: the shortcuts in draft-preview of the working folder the
# command would use, read as they are (completing never rebuilds or creates anything).
_cliptessa_cli_draft_names() {
  local home=${opt_args[-C]:-${opt_args[--workdir]}}
  home=${home/#\~/$HOME}
  if [[ -z $home ]]; then
    if [[ -n $CLIPTESSA_HOME ]]; then home=$CLIPTESSA_HOME
    elif [[ $XDG_DATA_HOME == /* ]]; then home=$XDG_DATA_HOME/cliptessa
    else home=$HOME/.local/share/cliptessa
    fi
  fi
  local -a files
  files=($home/draft-preview/*.lnk(N.:t:r))
  print -rl -- $files
}

_cliptessa_cli_drafts() {
  local -a names
  names=(${(f)"$(_cliptessa_cli_draft_names)"})
  _alternative 'drafts:draft:compadd -a names' 'folders:folder:_files -/'
}

)sh";

// `text` in single quotes for the shell.
std::string quoted(const std::string& text)
{
    // A single quote can't be escaped inside single quotes, so the string is closed, the quote is
    // added in double quotes, and the string is reopened: it's becomes 'it'"'"'s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return out + "'";
}

// One option for zsh's _arguments. An option that `ends` the line (help,
// version) excludes everything else.
std::string zsh_option(const Option& o, bool ends)
{
    // With an alias the braces stay outside the quotes, so that zsh expands them into one spec per
    // spelling: '(-o --output)'{-o,--output}'[about]:folder:_files -/'. The list in parentheses
    // stops the other spelling from being offered once one is used. The texts are not escaped for
    // _arguments, so keep "]" out of `about` and ":" out of `value_name`.
    std::string described = std::string("[") + o.about + "]";
    if (o.takes_value)
        described += std::string(":") + o.value_name + ":" + (o.choices ? std::string("(") + o.choices + ")" : "_files -/");
    const std::string excluded =
        ends ? "(- *)" : o.alias ? std::string("(") + o.alias + " " + o.name + ")" : std::string();
    if (o.alias) return quoted(excluded) + "{" + o.alias + "," + o.name + "}" + quoted(described);
    return quoted(excluded + o.name + described);
}

// Returns the spec with a leading blank, ready to append to an _arguments call, or nothing for a
// command without operands. "1" allows a single operand, "*" any number.
std::string zsh_operands(const Command& c)
{
    const std::string count = c.one_operand ? "1" : "*";
    const std::string name = c.operand_name ? c.operand_name : "argument";
    switch (c.operands) {
    case Operands::None: return {};
    case Operands::Drafts: return " " + quoted(count + ":" + name + ":_cliptessa_cli_drafts");
    case Operands::Folders: return " " + quoted(count + ":" + name + ":_files -/");
    case Operands::Files: return " " + quoted(count + ":" + name + ":_files");
    }
    return {};
}

}  // namespace

std::string bash_completion()
{
    std::string out = kBashHome;
    out += "_cliptessa_cli()\n{\n    local cur prev words cword\n    _init_completion || return\n\n";
    out += "    local commands=\"" + names(all_commands(), " ") + "\"\n";
    out += "    local global=\"" + spellings(pointers(global_options()), " ") + "\"\n\n";

    // What follows an option that takes a value.
    out += "    case $prev in\n";
    // This case looks at $prev alone, before the command is known, so it applies under every
    // command. The pattern is written unconditionally and needs at least one folder-valued option
    // in the table.
    out += "        " + spellings(where(all_options(), [](const Option& o) { return o.takes_value && !o.choices; }), "|") +
           ")\n            _filedir -d\n            return ;;\n";
    for (const Option* o : where(all_options(), [](const Option& o) { return o.choices != nullptr; }))
        out += "        " + spellings({o}, "|") + ")\n            COMPREPLY=($(compgen -W \"" + o->choices +
               "\" -- \"$cur\"))\n            return ;;\n";
    out += "    esac\n\n";

    // The command: the first word that is neither an option nor a global option's value.
    out += "    local i cmd=\n    for ((i = 1; i < cword; i++)); do\n        case ${words[i]} in\n";
    // Must come before the `-*` arm, as bash takes the first match. For `-C dir pack`, i is 1 at
    // -C, the arm makes it 2 and the loop 3, so pack becomes the command and not dir.
    out += "            " + spellings(where(pointers(global_options()), [](const Option& o) { return o.takes_value; }), "|") +
           ") ((i++)) ;;\n";
    out += "            -*) ;;\n            *) cmd=${words[i]}; break ;;\n        esac\n    done\n\n";
    out += "    if [[ -z $cmd ]]; then\n        if [[ $cur == -* ]]; then\n"
           "            COMPREPLY=($(compgen -W \"$global\" -- \"$cur\"))\n        else\n"
           "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n        fi\n        return\n    fi\n\n";

    out += "    local opts=\n    case $cmd in\n";
    // A command without options gets no arm; opts stays empty and --help is still offered.
    for (const Command& c : commands())
        if (!c.options.empty()) out += std::string("        ") + c.name + ") opts=\"" + spellings(pointers(c.options), " ") + "\" ;;\n";
    // Returns before the option test below, so after `help` command names are offered even for a
    // word starting with "-".
    out += std::string("        ") + kHelpCommand + ")\n            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "            return ;;\n    esac\n";
    out += "    if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W \"$opts --help\" -- \"$cur\"))\n        return\n    fi\n";

    out += "    case $cmd in\n";
    // An empty list would leave a bare ")" as the pattern, a syntax error that breaks the whole
    // script, so each arm is written only when some command needs it.
    if (const auto list = taking(Operands::Drafts); !list.empty()) out += "        " + names(list, "|") + ")" + kBashDrafts;
    if (const auto list = taking(Operands::Folders); !list.empty()) out += "        " + names(list, "|") + ") _filedir -d ;;\n";
    if (const auto list = taking(Operands::Files); !list.empty()) out += "        " + names(list, "|") + ") _filedir ;;\n";
    out += "    esac\n} &&\n    complete -F _cliptessa_cli cliptessa-cli\n";
    return out;
}

std::string zsh_completion()
{
    std::string out = kZshDrafts;
    out += "_cliptessa-cli() {\n  local curcontext=$curcontext state line\n  typeset -A opt_args\n  _arguments -C \\\n";
    // A global option without a value is taken to end the line, as help or version does, and
    // excludes everything else. A global flag meant to combine with others would need a different
    // test here.
    for (const Option& o : global_options()) out += "    " + zsh_option(o, !o.takes_value) + " \\\n";
    std::string listed;
    // The colon between name and description is escaped because a plain one separates the fields
    // of an _arguments spec. The double quotes hold a description with blanks together.
    for (const Command* c : all_commands())
        listed += (listed.empty() ? "" : " ") + std::string(c->name) + "\\:\"" + c->about + "\"";
    out += "    " + quoted("1:command:((" + listed + "))") + " \\\n";
    // The return applies when _arguments completed the word itself; otherwise the case picks the
    // specs of the command in $line[1].
    out += "    '*::arg:->args' && return\n  case $line[1] in\n";
    for (const Command& c : commands()) {
        out += std::string("    ") + c.name + ") _arguments";
        for (const Option& o : c.options) out += " " + zsh_option(o, false);
        // --help is added by hand because the rows' options leave it out.
        out += " '--help[show the usage]'" + zsh_operands(c) + " ;;\n";
    }
    // Uses the table without help, so zsh does not suggest `help help`.
    out += std::string("    ") + kHelpCommand + ") _arguments " + quoted("1:command:(" + names(table_commands(), " ") + ")") +
           " ;;\n";
    out += "  esac\n}\n\n_cliptessa-cli \"$@\"\n";
    return out;
}

}  // namespace clip::cli
