#pragma once
// Shared pieces of the fuzz targets: a private scratch folder per process and
// a loud stop when an invariant breaks (libFuzzer records the input).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// "{tmp}/cliptessa-fuzz-{pid}", made on first use and removed at exit.
const std::string& scratch();
// Writes `data` to `path` whole; aborts when it cannot.
void put_file(const std::string& path, std::string_view data);
// The whole file; empty when it cannot be read.
std::string slurp(const std::string& path);
bool valid_utf8(std::string_view s);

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
