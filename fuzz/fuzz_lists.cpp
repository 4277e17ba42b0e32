// Joined lists: any value split and joined again is the same value, every
// entry after the first starts as an absolute path; a list of absolute paths
// that hold no "," followed by an absolute start comes back from its joined
// form unchanged.
#include "core/settings.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool starts_absolute(std::string_view s)
{
    if (s.empty()) return false;
    if (s[0] == '/' || s[0] == '\\') return true;
    const char c = s[0];
    return s.size() >= 2 && s[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// What the joined form can carry: the reader splits before every absolute start.
bool keepable(const std::string& entry)
{
    if (!starts_absolute(entry)) return false;
    for (std::size_t c = entry.find(','); c != std::string::npos; c = entry.find(',', c + 1))
        if (starts_absolute(std::string_view(entry).substr(c + 1))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const std::string value = in.ConsumeRemainingBytesAsString();
        const auto parts = clip::split_list(value);
        FUZZ_CHECK(parts.empty() == value.empty());
        FUZZ_CHECK(clip::join_list(parts) == value);
        for (std::size_t i = 1; i < parts.size(); ++i) FUZZ_CHECK(starts_absolute(parts[i]));
        return 0;
    }
    std::vector<std::string> list;
    while (in.remaining_bytes() > 0 && list.size() < 16) {
        std::string e = in.ConsumeRandomLengthString(40);
        if (keepable(e)) list.push_back(std::move(e));
    }
    FUZZ_CHECK(clip::split_list(clip::join_list(list)) == list);
    return 0;
}
