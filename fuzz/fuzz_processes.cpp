// The names of a process read from its /proc entry (comm, the exe link's
// target, cmdline): on any texts at most three names, none empty, those from
// exe and cmdline a last component (no separator, no NUL); texts as the
// kernel writes them give exactly the names they hold.
#include "core/platform.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool last_component(const std::string& name)
{
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (data[0] & 1) {
        std::string comm = in.ConsumeRandomLengthString(64);
        const std::string exe = in.ConsumeRandomLengthString(256);
        if (exe.find('\0') != std::string::npos) return 0;  // a link's target holds none
        const std::string cmdline = in.ConsumeRemainingBytesAsString();
        const auto names = clip::platform::process_names_in(comm, exe, cmdline);
        FUZZ_CHECK(names.size() <= 3);
        std::size_t from_exe = 0;
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (!comm.empty()) {
            FUZZ_CHECK(!names.empty() && names[0] == comm);
            from_exe = 1;
        }
        for (std::size_t i = from_exe; i < names.size(); ++i) {
            FUZZ_CHECK(!names[i].empty());
            FUZZ_CHECK(last_component(names[i]));
        }
        return 0;
    }
    // comm: up to 15 bytes and a line break; exe: an absolute path, maybe
    // " (deleted)"; cmdline: NUL-ended arguments, the first a path with
    // "/" or, under a compatibility layer, "\".
    std::string comm = in.ConsumeRandomLengthString(15);
    std::string image = in.ConsumeRandomLengthString(20);
    std::string arg0 = in.ConsumeRandomLengthString(20);
    const bool deleted = in.ConsumeBool(), windows = in.ConsumeBool();
    for (std::string* s : {&comm, &image, &arg0})
        if (s->find_first_of(std::string_view("/\\\n\0", 4)) != std::string::npos) return 0;
    // A file that is named so reads as a deleted one: the kernel's own ambiguity.
    if (image.empty() || image.ends_with(" (deleted)")) return 0;
    const std::string exe = "/usr/lib/x/" + image + (deleted ? " (deleted)" : "");
    std::string cmdline = (windows ? "C:\\Program Files\\" : "/opt/x/") + arg0 + std::string(1, '\0');
    cmdline += in.ConsumeRemainingBytesAsString();
    std::vector<std::string> expected;
    if (!comm.empty()) expected.push_back(comm);
    expected.push_back(image);
    if (!arg0.empty()) expected.push_back(arg0);
    FUZZ_CHECK(clip::platform::process_names_in(comm + "\n", exe, cmdline) == expected);
    return 0;
}
