// The settings parser: whatever it accepts, its written form reads back to the
// same document; a key set through the document reads back as the format
// keeps it (surrounding blanks trimmed), or set() refuses it.
#include "core/settings.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n\f\v";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

void parse_and_rewrite(std::string_view text)
{
    clip::Settings doc;
    try {
        doc.merge_text(text);
    } catch (const clip::SettingsError&) {
        return;
    }
    const std::string once = doc.to_text();
    clip::Settings again;
    again.merge_text(once);  // our own output must parse
    FUZZ_CHECK(again.to_text() == once);
    FUZZ_CHECK(again.sections() == doc.sections());
}

void set_and_read_back(FuzzedDataProvider& in)
{
    clip::Settings doc;
    struct Set { std::string section, key, value; };
    std::vector<Set> done;
    while (in.remaining_bytes() > 0 && done.size() < 8) {
        Set s{in.ConsumeRandomLengthString(24), in.ConsumeRandomLengthString(24), in.ConsumeRandomLengthString(64)};
        try {
            doc.set(s.section, s.key, s.value);
        } catch (const clip::SettingsError&) {
            continue;
        }
        done.push_back(std::move(s));
    }
    const std::string text = doc.to_text();
    if (!fuzz::valid_utf8(text)) return;  // refused on read, by design
    clip::Settings back;
    back.merge_text(text);
    for (const auto& s : done) {
        // The last value set for a key wins (keys match without case).
        const auto got = back.get(s.section, s.key);
        const auto want = doc.get(s.section, s.key);
        FUZZ_CHECK(got.has_value() && want.has_value());
        FUZZ_CHECK(*got == trimmed(*want));
    }
    FUZZ_CHECK(back.sections() == doc.sections());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1) {
        FuzzedDataProvider in(data + 1, size - 1);
        set_and_read_back(in);
    } else {
        parse_and_rewrite(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
