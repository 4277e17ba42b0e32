// Linked into the command line that the suites run: its process list is the
// one the test names in CLIPTESSA_TEST_PROCESSES ('|' between names; none when
// unset), so that a host editor running elsewhere on the machine changes no
// result. Set before main, as the program would read it at any time.
#include "core/platform.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const bool given = [] {
    std::vector<std::string> names;
    if (const char* list = std::getenv("CLIPTESSA_TEST_PROCESSES")) {
        std::string text(list);
        for (std::size_t pos = 0; pos <= text.size();) {
            std::size_t end = text.find('|', pos);
            if (end == std::string::npos) end = text.size();
            if (end > pos) names.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    clip::platform::set_process_list(std::move(names));
    return true;
}();

}  // namespace
