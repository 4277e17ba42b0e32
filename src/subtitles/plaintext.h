#pragma once
#include <string>
#include <string_view>

namespace clip::subtitles {

// The string value of the document libxml2's lenient HTML parser makes of `markup`.
std::string plain_text(std::string_view markup);

// The same with one parser context kept for many texts. libxml2 takes global
// locks when it sets a context up and tears it down, which stalls threads that
// parse many short texts at once; a context per thread avoids that. Use one
// object on one thread at a time.
class PlainTextParser {
public:
    PlainTextParser();
    ~PlainTextParser();
    PlainTextParser(const PlainTextParser&) = delete;
    PlainTextParser& operator=(const PlainTextParser&) = delete;
    std::string operator()(std::string_view markup);

private:
    void* ctxt_ = nullptr;  // htmlParserCtxtPtr
    unsigned uses_ = 0;
};
// Plain text with "[" then "]" removed from both ends, repeatedly.
std::string txt_text(const std::string& plain);
// The same as a view into `plain`.
std::string_view txt_view(std::string_view plain);

}  // namespace clip::subtitles
