// The path rewrite: normal_form applied twice equals once, and a rewrite whose
// old paths equal their new values leaves any text unchanged (for values that
// JSON escaping leaves alone), escapes included. The scan that looks at many
// bytes at once finds what the byte-by-byte scan finds: the same keys rewrite
// the same way with enough extra start bytes to force the latter.
#include "transfer/rewrite.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<clip::transfer::RewriteKey> keys;
    const int nkeys = in.ConsumeIntegralInRange(1, 4);
    for (int k = 0; k < nkeys; ++k) {
        const std::string raw = in.ConsumeRandomLengthString(32);
        const std::string once = clip::transfer::normal_form(raw);
        FUZZ_CHECK(clip::transfer::normal_form(once) == once);
        FUZZ_CHECK(once.find('\\') == std::string::npos);
        // json_escape changes quotes and control characters: such a value is inserted escaped.
        if (!once.empty() && clip::transfer::json_escape(once) == once) keys.push_back({{once}, once});
    }
    const std::string text = in.ConsumeRemainingBytesAsString();
    if (keys.empty()) return 0;
    FUZZ_CHECK(clip::transfer::rewrite_text(text, keys) == text);

    std::vector<clip::transfer::RewriteKey> moved, widened;
    for (const auto& k : keys) moved.push_back({k.old_values, "/N"});
    widened = moved;
    // Control bytes start no kept key (JSON escaping changes them), and these
    // keys leave what they match as it is.
    for (char c = 1; c <= 9; ++c) widened.push_back({{std::string{c, c}}, std::string{c, c}});
    FUZZ_CHECK(clip::transfer::rewrite_text(text, moved) == clip::transfer::rewrite_text(text, widened));
    return 0;
}
