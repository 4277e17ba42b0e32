// cliptessa-cli-docs TEMPLATE FOLDER: writes cliptessa-cli's bash completion
// (cliptessa-cli.bash), its zsh completion (_cliptessa-cli) and its manual
// page (cliptessa-cli.1, from TEMPLATE) into FOLDER, from the command table.
// Run by the build; never installed.
#include "cli/completion.h"
#include "cli/manualpage.h"
#include "core/filereader.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: cliptessa-cli-docs TEMPLATE FOLDER\n";
        return 2;
    }
    try {
        std::string page;
        if (const std::error_code ec = clip::read_whole_file(argv[1], std::size_t(1) << 20, page))
            throw std::runtime_error(std::string("cannot read ") + argv[1] + ": " + ec.message());
        const std::string folder = argv[2];
        write(folder + "/cliptessa-cli.bash", clip::cli::bash_completion());
        write(folder + "/_cliptessa-cli", clip::cli::zsh_completion());
        write(folder + "/cliptessa-cli.1", clip::cli::manual_page(page));
    } catch (const std::exception& e) {
        std::cerr << "cliptessa-cli-docs: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
