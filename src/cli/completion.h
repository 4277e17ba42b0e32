#pragma once
// The bash and zsh completions of cliptessa-cli, written from the command
// table when the program is built.
#include <string>

namespace clip::cli {

std::string bash_completion();
std::string zsh_completion();

}  // namespace clip::cli
