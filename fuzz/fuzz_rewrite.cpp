// The path rewrite: normal_form applied twice equals once, and a rewrite whose
// old paths equal their new values leaves any text unchanged (for values that
// JSON escaping leaves alone, and paths of this system: after one of the
// other system the separators change), escapes included. The scan that looks
// at many bytes at once finds what the byte-by-byte scan finds: the same keys
// rewrite the same way with enough extra start bytes to force the latter,
// with either system's separators.
#include "transfer/pathrewriter.h"
#include "transfer/rewrite.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<clip::transfer::RewriteKey> keys, ours;
    const int nkeys = in.ConsumeIntegralInRange(1, 4);
    for (int k = 0; k < nkeys; ++k) {
        const std::string raw = in.ConsumeRandomLengthString(32);
        const std::string once = clip::transfer::normal_form(raw);
        FUZZ_CHECK(clip::transfer::normal_form(once) == once);
        FUZZ_CHECK(once.find('\\') == std::string::npos);
        // json_escape changes quotes and control characters: such a value is inserted escaped.
        if (once.empty() || clip::transfer::json_escape(once) != once) continue;
        keys.push_back({{once}, once});
        const bool drive = once.size() >= 2 && once[1] == ':';  // a Windows path: of the other system here
        if (!drive) ours.push_back(keys.back());
    }
    const std::string text = in.ConsumeRemainingBytesAsString();
    if (keys.empty()) return 0;
    if (!ours.empty()) FUZZ_CHECK(clip::transfer::rewrite_text(text, ours) == text);

    std::vector<clip::transfer::RewriteKey> moved, widened;
    for (const auto& k : keys) moved.push_back({k.old_values, "/N"});
    widened = moved;
    // Control bytes start no kept key (JSON escaping changes them), and these
    // keys leave what they match as it is.
    for (char c = 1; c <= 9; ++c) widened.push_back({{std::string{c, c}}, std::string{c, c}});
    for (const char local : {'/', '\\'}) {
        std::string a, b;
        const bool changed = clip::transfer::PathRewriter(moved, local).rewrite(text, a);
        FUZZ_CHECK(clip::transfer::PathRewriter(widened, local).rewrite(text, b) == changed);
        FUZZ_CHECK(a == b);
    }
    return 0;
}
