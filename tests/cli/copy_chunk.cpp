// Linked into the command line that the suites run, never into the shipped
// one: CLIPTESSA_COPY_CHUNK (bytes) makes the copy step that small, so that a
// copy lasts long enough to be interrupted in its middle, or redraws its bar
// many times. Set before main, as the program may copy at any time after.
#include "core/shellcopy.h"

#include <cstdlib>

namespace {

[[maybe_unused]] const bool chunk = [] {
    if (const char* value = std::getenv("CLIPTESSA_COPY_CHUNK")) {
        const unsigned long long n = std::strtoull(value, nullptr, 10);
        clip::set_copy_granularity(n, n);
    }
    return true;
}();

}  // namespace
