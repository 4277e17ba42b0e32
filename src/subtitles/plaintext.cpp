#include "subtitles/plaintext.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace clip::subtitles {

namespace {

// libxml2 must be initialised once before parsers run on several threads.
void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XmlCharFree {
    void operator()(xmlChar* c) const { xmlFree(c); }
};

}  // namespace

std::string plain_text(std::string_view markup)
{
    init_libxml();
    if (markup.empty()) return {};
    if (markup.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("subtitle text too long to parse");
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8", options));
    if (!doc) return {};
    std::unique_ptr<xmlChar, XmlCharFree> text(xmlNodeGetContent(reinterpret_cast<xmlNode*>(doc.get())));
    if (!text) return {};
    return reinterpret_cast<const char*>(text.get());
}

std::string_view txt_view(std::string_view plain)
{
    const auto strip = [](std::string_view s, char c) {
        while (!s.empty() && s.front() == c) s.remove_prefix(1);
        while (!s.empty() && s.back() == c) s.remove_suffix(1);
        return s;
    };
    return strip(strip(plain, '['), ']');
}

std::string txt_text(const std::string& plain) { return std::string(txt_view(plain)); }

}  // namespace clip::subtitles
