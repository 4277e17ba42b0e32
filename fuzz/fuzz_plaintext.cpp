// The HTML-to-text conversion: valid UTF-8 out, the same text from a parser
// kept for many texts as from a fresh one, and the bracket trim idempotent.
#include "subtitles/plaintext.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static clip::subtitles::PlainTextParser reused;
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    const std::string fresh = clip::subtitles::plain_text(markup);
    FUZZ_CHECK(fuzz::valid_utf8(fresh));
    FUZZ_CHECK(reused(markup) == fresh);
    const std::string once = clip::subtitles::txt_text(fresh);
    FUZZ_CHECK(clip::subtitles::txt_text(once) == once);
    FUZZ_CHECK(std::string(clip::subtitles::txt_view(fresh)) == once);
    return 0;
}
