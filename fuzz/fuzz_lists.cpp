// Joined lists: a list of absolute paths joined and split again is the same
// list, and a split never yields more entries than commas plus one.
#include "core/settings.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

// A comma that the joined form cannot tell from a separator between entries.
bool ambiguous(const std::string& entry)
{
    return entry.find(',') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const std::string value = in.ConsumeRemainingBytesAsString();
        const auto parts = clip::split_list(value);
        FUZZ_CHECK(parts.size() <= std::size_t(std::count(value.begin(), value.end(), ',')) + 1);
        FUZZ_CHECK(clip::join_list(parts) == value);
        return 0;
    }
    std::vector<std::string> list;
    while (in.remaining_bytes() > 0 && list.size() < 16) {
        std::string e = in.ConsumeRandomLengthString(40);
        if (e.empty() || ambiguous(e)) continue;
        list.push_back(std::move(e));
    }
    FUZZ_CHECK(clip::split_list(clip::join_list(list)) == list);
    return 0;
}
