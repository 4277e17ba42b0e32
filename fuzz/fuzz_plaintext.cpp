// The HTML-to-text conversion: valid UTF-8 out of valid UTF-8 in (cue texts
// come from JSON strings, which are), the same text from a parser
// kept for many texts as from a fresh one, and the TXT text a part of the
// plain text that ends in no "]".
#include "subtitles/plaintext.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static clip::subtitles::PlainTextParser reused;
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    const std::string fresh = clip::subtitles::plain_text(markup);
    if (fuzz::valid_utf8(markup)) FUZZ_CHECK(fuzz::valid_utf8(fresh));
    FUZZ_CHECK(reused(markup) == fresh);
    const std::string txt = clip::subtitles::txt_text(fresh);
    const std::string_view view = clip::subtitles::txt_view(fresh);
    FUZZ_CHECK(view == txt);
    FUZZ_CHECK(view.empty() || (view.data() >= fresh.data() && view.data() + view.size() <= fresh.data() + fresh.size()));
    FUZZ_CHECK(txt.empty() || txt.back() != ']');
    return 0;
}
