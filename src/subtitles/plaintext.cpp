/*
 * Turns markup into text by letting libxml2's HTML parser build a document and taking that
 * document's text content. One route sets up a parser for each call, the other keeps a context
 * across calls and replaces it after a fixed number of uses. Both pass the same options and read
 * the input as UTF-8. Trimming brackets from the result is a separate step that callers ask for.
 */
#include "subtitles/plaintext.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace clip::subtitles {

namespace {

constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
// A context's name dictionary only grows; start a fresh one now and then.
constexpr unsigned kUsesPerContext = 4096;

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

// Takes ownership of `parsed`, so the document is freed on every path. No document or no content
// gives an empty string.
std::string string_value(xmlDoc* parsed)
{
    std::unique_ptr<xmlDoc, DocFree> doc(parsed);
    if (!doc) return {};
    std::unique_ptr<xmlChar, XmlCharFree> text(xmlNodeGetContent(reinterpret_cast<xmlNode*>(doc.get())));
    if (!text) return {};
    return reinterpret_cast<const char*>(text.get());
}

// libxml2 takes the length as an int, so callers run this before they cast the size.
void check_size(std::string_view markup)
{
    if (markup.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("字幕文本过长，无法解析");
}

}  // namespace

PlainTextParser::PlainTextParser() { init_libxml(); }

PlainTextParser::~PlainTextParser()
{
    if (ctxt_) htmlFreeParserCtxt(static_cast<htmlParserCtxtPtr>(ctxt_));
}

std::string PlainTextParser::operator()(std::string_view markup)
{
    if (markup.empty()) return {};
    check_size(markup);
    // A new context starts at one use, so the 4097th text is the first to get a fresh one. The
    // pointer is cleared so that a failed allocation below can't leave the destructor a freed
    // context.
    if (ctxt_ && ++uses_ > kUsesPerContext) {
        htmlFreeParserCtxt(static_cast<htmlParserCtxtPtr>(ctxt_));
        ctxt_ = nullptr;
    }
    if (!ctxt_) {
        ctxt_ = htmlNewParserCtxt();
        if (!ctxt_) throw std::bad_alloc();
        uses_ = 1;
    }
    // The same parse as htmlReadMemory, on a context that is reset for each text.
    return string_value(htmlCtxtReadMemory(static_cast<htmlParserCtxtPtr>(ctxt_), markup.data(),
                                           static_cast<int>(markup.size()), nullptr, "UTF-8", kOptions));
}

std::string plain_text(std::string_view markup)
{
    init_libxml();
    if (markup.empty()) return {};
    check_size(markup);
    return string_value(htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8", kOptions));
}

std::string_view txt_view(std::string_view plain)
{
    const auto strip = [](std::string_view s, char c) {
        while (!s.empty() && s.front() == c) s.remove_prefix(1);
        while (!s.empty() && s.back() == c) s.remove_suffix(1);
        return s;
    };
    // All "[" go before any "]": "[[a]]" becomes "a", but "][a" becomes "[a" because "[" isn't
    // tried again.
    return strip(strip(plain, '['), ']');
}

std::string txt_text(const std::string& plain) { return std::string(txt_view(plain)); }

}  // namespace clip::subtitles
