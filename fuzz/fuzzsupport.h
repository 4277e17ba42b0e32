#pragma once
// Shared pieces of the fuzz targets: a private scratch folder per process and
// a loud stop when an invariant breaks (libFuzzer records the input).
#include "core/reporter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// "{tmp}/cliptessa-fuzz-{pid}", made on first use and removed at exit.
const std::string& scratch();
// Writes `data` to `path` whole; aborts when it cannot.
void put_file(const std::string& path, std::string_view data);
// The whole file; empty when it cannot be read.
std::string slurp(const std::string& path);
bool valid_utf8(std::string_view s);
// Every file and folder below `root` (links not followed), relative with "/",
// sorted; folders end in "/".
std::vector<std::string> tree(const std::string& root);

// A run's reports go nowhere; a question about replacing is answered "skip".
class QuietReporter : public clip::Reporter {
public:
    void status(const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void information(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    clip::ConflictReply ask_conflict(clip::ConflictKind, const std::string&, const std::string&) override;
    void open_folder(const std::string&) override {}
};

[[noreturn]] inline void broken(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) ::fuzz::broken(#cond, __FILE__, __LINE__); \
    } while (0)
