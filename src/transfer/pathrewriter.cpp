#include "transfer/pathrewriter.h"

#include "core/platform.h"
#include "core/platform/memory.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace clip::transfer {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "/", "D:", "D:/" (forward-slash form): an old path that would otherwise
// match inside every path of the machine or the drive.
bool is_root(std::string_view fwd)
{
    if (!fwd.empty() && fwd.find_first_not_of('/') == std::string_view::npos) return true;
    if (fwd.size() < 2 || !is_letter(fwd[0]) || fwd[1] != ':') return false;
    return fwd.find_first_not_of('/', 2) == std::string_view::npos;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex4(const char* p, unsigned& out)
{
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = hex_value(p[i]);
        if (v < 0) return false;
        out = (out << 4) | unsigned(v);
    }
    return true;
}

int utf8_encode(unsigned cp, unsigned char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// The character that the escape at s[q] == '\\' stands for, as UTF-8 bytes;
// returns the number of text bytes it takes. A backslash that starts no valid
// escape stands for itself; a lone surrogate stands for a byte that no path
// holds.
std::size_t decode_escape(const char* s, std::size_t n, std::size_t q, unsigned char* out, int& len)
{
    len = 1;
    if (q + 1 >= n) {
        out[0] = '\\';
        return 1;
    }
    switch (s[q + 1]) {
    case '"': out[0] = '"'; return 2;
    case '\\': out[0] = '\\'; return 2;
    case '/': out[0] = '/'; return 2;
    case 'b': out[0] = '\b'; return 2;
    case 'f': out[0] = '\f'; return 2;
    case 'n': out[0] = '\n'; return 2;
    case 'r': out[0] = '\r'; return 2;
    case 't': out[0] = '\t'; return 2;
    case 'u': break;
    default: out[0] = '\\'; return 1;
    }
    unsigned cp = 0;
    if (q + 6 > n || !read_hex4(s + q + 2, cp)) {
        out[0] = '\\';
        return 1;
    }
    if (cp >= 0xD800 && cp < 0xDC00) {
        unsigned low = 0;
        if (q + 12 <= n && s[q + 6] == '\\' && s[q + 7] == 'u' && read_hex4(s + q + 8, low) && low >= 0xDC00 &&
            low < 0xE000) {
            len = utf8_encode(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), out);
            return 12;
        }
        out[0] = 0xFF;
        return 6;
    }
    if (cp >= 0xDC00 && cp < 0xE000) {
        out[0] = 0xFF;
        return 6;
    }
    len = utf8_encode(cp, out);
    return 6;
}

// A path ends here: a separator (a backslash only ends a Windows path), a
// quote (the end of a string value, also one inside an escaped JSON string)
// or the end of the text.
bool boundary_at(const char* s, std::size_t n, std::size_t q, bool windows)
{
    if (q >= n) return true;
    const char c = s[q];
    if (c == '/' || c == '"') return true;
    if (c != '\\') return false;
    unsigned char b[4];
    int len = 0;
    decode_escape(s, n, q, b, len);
    return len == 1 && (b[0] == '/' || (windows && b[0] == '\\') || b[0] == '"');
}

// A character after which a path can start: one that no path holds (a quote
// or a control character, which JSON writes escaped).
bool ends_before_path(unsigned char c) { return c == '"' || c < 0x20; }

// A path of Windows: a drive letter, or a leading backslash (UNC). In any
// other path a backslash is part of a name.
bool is_windows_path(std::string_view p)
{
    return (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') || (!p.empty() && p[0] == '\\');
}

// A path of Linux: one that starts with "/", but not "//server" (a Windows
// share written with forward slashes).
bool is_posix_path(std::string_view p)
{
    if (p.empty() || p[0] != '/') return false;
    return !(p.size() > 2 && p[1] == '/' && p[2] != '/');
}

// Nodes of the trie while it is built: children in a sibling list.
struct BuildNode {
    std::uint32_t first_child = 0;  // 0: none (the root is never a child)
    std::uint32_t next_sibling = 0;
    std::uint8_t label = 0;
    std::int32_t terminal = -1;
};

std::uint32_t insert(std::vector<BuildNode>& nodes, std::string_view text)
{
    std::uint32_t node = 0;
    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        std::uint32_t next = nodes[node].first_child;
        while (next != 0 && nodes[next].label != c) next = nodes[next].next_sibling;
        if (next == 0) {
            next = static_cast<std::uint32_t>(nodes.size());
            BuildNode fresh;
            fresh.label = c;
            fresh.next_sibling = nodes[node].first_child;
            nodes.push_back(fresh);
            nodes[node].first_child = next;
        }
        node = next;
    }
    return node;
}

}  // namespace

std::string json_escape(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

PathRewriter::PathRewriter(const std::vector<RewriteKey>& keys) : PathRewriter(keys, platform::kSeparator) {}

PathRewriter::PathRewriter(const std::vector<RewriteKey>& keys, char local_separator)
    : local_separator_(local_separator == '\\' ? '\\' : '/')
{
    std::fill(std::begin(root_children_), std::end(root_children_), 0u);
    std::fill(std::begin(candidate_), std::end(candidate_), false);

    std::vector<BuildNode> build(1);
    for (const auto& key : keys) {
        const std::string& plain = key.new_value;
        const std::string plain_sep = !plain.empty() && plain.back() == '/' ? plain : plain + "/";
        const auto value = static_cast<std::uint32_t>(replacements_.size());
        replacements_.push_back(json_escape(plain));
        replacements_.push_back(json_escape(plain_sep));
        for (const auto& entry : key.old_values) {
            if (entry.empty()) continue;
            const bool windows = is_windows_path(entry);
            std::string fwd = entry;
            if (windows) std::replace(fwd.begin(), fwd.end(), '\\', '/');
            const bool root = is_root(fwd);
            const bool ends_sep = entry.back() == '/' || (windows && entry.back() == '\\');
            const bool path_start = !root && is_sep(entry.front());
            const bool foreign = local_separator_ == '/' ? windows : is_posix_path(entry);
            const std::string* forms[] = {&entry, &fwd};
            for (const std::string* form : forms) {
                // An escape takes at most six bytes of text per byte it stands for.
                lookahead_ = std::max(lookahead_, 6 * form->size() + 64);
                const std::uint32_t node = insert(build, *form);
                if (build[node].terminal >= 0) continue;  // an earlier key or form has it
                build[node].terminal = static_cast<std::int32_t>(terminals_.size());
                terminals_.push_back({ends_sep ? value + 1 : value, root, path_start, windows, !ends_sep,
                                      *form == (ends_sep ? plain_sep : plain), foreign});
            }
        }
    }

    slash_ = static_cast<std::uint32_t>(replacements_.size());
    replacements_.push_back("/");
    backslash_ = slash_ + 1;
    replacements_.push_back(json_escape("\\"));
    backslash_nested_ = slash_ + 2;
    replacements_.push_back(json_escape(json_escape("\\")));

    // Breadth-first into one array, each node's children side by side and
    // sorted, so that a step of the match is a short scan of adjacent bytes.
    nodes_.reserve(build.size());
    std::vector<std::uint32_t> order{0};
    order.reserve(build.size());
    nodes_.push_back({0, 0, 0, build[0].terminal});
    std::vector<std::uint32_t> kids;
    for (std::size_t i = 0; i < order.size(); ++i) {
        kids.clear();
        for (std::uint32_t c = build[order[i]].first_child; c != 0; c = build[c].next_sibling) kids.push_back(c);
        std::sort(kids.begin(), kids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return build[a].label < build[b].label; });
        nodes_[i].first = static_cast<std::uint32_t>(order.size());
        nodes_[i].count = static_cast<std::uint16_t>(kids.size());
        for (const std::uint32_t c : kids) {
            order.push_back(c);
            nodes_.push_back({0, 0, build[c].label, build[c].terminal});
        }
    }
    for (std::uint32_t c = nodes_[0].first; c < nodes_[0].first + nodes_[0].count; ++c) {
        root_children_[nodes_[c].label] = c;
        candidate_[nodes_[c].label] = true;
    }
    // A match may also start at an escape, and an escape is passed over whole.
    if (!terminals_.empty()) candidate_[static_cast<unsigned char>('\\')] = true;
    std::size_t count = 0;
    for (int b = 0; b < 256; ++b) {
        if (!candidate_[b]) continue;
        if (count < kMaxStarts) starts_[count] = std::uint8_t(b);
        ++count;
    }
    few_starts_ = count > 0 && count <= kMaxStarts;
    // Unused places repeat the first byte: the scan compares all of them.
    for (std::size_t k = count; few_starts_ && k < kMaxStarts; ++k) starts_[k] = starts_[0];
}

std::size_t PathRewriter::next_candidate(const char* s, std::size_t i, std::size_t limit) const
{
#ifdef __SSE2__
    // Most of a draft holds none of the few bytes a path starts with: sixteen
    // bytes are compared at once against each of them.
    if (few_starts_) {
        __m128i want[kMaxStarts];
        for (std::size_t k = 0; k < kMaxStarts; ++k) want[k] = _mm_set1_epi8(char(starts_[k]));
        for (; i + 16 <= limit; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            __m128i hit = _mm_cmpeq_epi8(v, want[0]);
            for (std::size_t k = 1; k < kMaxStarts; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
            if (const int mask = _mm_movemask_epi8(hit)) return i + std::size_t(__builtin_ctz(unsigned(mask)));
        }
    }
#endif
    while (i < limit && !candidate_[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

std::uint32_t PathRewriter::child(std::uint32_t node, std::uint8_t byte) const
{
    if (node == 0) return root_children_[byte];
    const Node& n = nodes_[node];
    const Node* begin = nodes_.data() + n.first;
    const Node* end = begin + n.count;
    if (n.count <= 8) {
        for (const Node* c = begin; c != end; ++c)
            if (c->label == byte) return static_cast<std::uint32_t>(c - nodes_.data());
        return 0;
    }
    const Node* c = std::lower_bound(begin, end, byte, [](const Node& x, std::uint8_t b) { return x.label < b; });
    return c != end && c->label == byte ? static_cast<std::uint32_t>(c - nodes_.data()) : 0;
}

bool PathRewriter::match_at(std::string_view text, std::size_t pos, bool path_start, Match& m) const
{
    const char* s = text.data();
    const std::size_t n = text.size();
    const bool value_start = pos == 0 || s[pos - 1] == '"';
    std::uint32_t node = 0;
    std::size_t q = pos;
    bool found = false;
    while (q < n) {
        unsigned char bytes[4];
        int len = 1;
        std::size_t step = 1;
        if (s[q] != '\\') bytes[0] = static_cast<unsigned char>(s[q]);
        else step = decode_escape(s, n, q, bytes, len);
        for (int i = 0; i < len; ++i) {
            node = child(node, bytes[i]);
            if (node == 0) return found;
        }
        q += step;
        const std::int32_t t = nodes_[node].terminal;
        if (t >= 0) {
            const Terminal& term = terminals_[std::size_t(t)];
            if ((!term.root || value_start) && (!term.path_start || path_start) &&
                (!term.needs_boundary || boundary_at(s, n, q, term.windows))) {
                m = {q, &term, step > 1, len == 1 && ends_before_path(bytes[0]), len == 1 && bytes[0] == '"'};
                found = true;
            }
        }
        if (nodes_[node].count == 0) break;
    }
    return found;
}

namespace {

// One character of the text as JSON reads it: an escape is read whole.
struct TextChar {
    std::size_t step;  // bytes of text it takes
    int len;           // bytes it stands for
    unsigned char bytes[4];
    bool is(unsigned char c) const { return len == 1 && bytes[0] == c; }
};

TextChar text_char(const char* s, std::size_t n, std::size_t q)
{
    TextChar c{1, 1, {static_cast<unsigned char>(s[q])}};
    if (s[q] == '\\') c.step = decode_escape(s, n, q, c.bytes, c.len);
    return c;
}

}  // namespace

// One character of the rest of a foreign path, from where its old folder
// ended: a separator of the other system is reported as a change to this
// system's. Returns where the next character is to be read; at the end of the
// path (a quote or a control character, never part of a path, or what a
// Windows name cannot hold) `mode` becomes Byte and that character is left
// for the scan.
template <class OnChange>
std::size_t PathRewriter::rest_step(std::string_view text, std::size_t i, Before& mode, bool& stopped,
                                    OnChange& on_change) const
{
    const char* s = text.data();
    const std::size_t n = text.size();
    const TextChar c = text_char(s, n, i);
    // A Windows name holds none of < > : | ? * either.
    const bool windows_rest = mode == Before::RestToSlash || mode == Before::RestToSlashNested;
    if (c.is('"') || (c.len == 1 && c.bytes[0] < 0x20) ||
        (windows_rest && c.len == 1 && std::strchr("<>:|?*", c.bytes[0]) != nullptr)) {
        mode = Before::Byte;
        return i;
    }
    std::size_t end = i + c.step;
    std::uint32_t r = 0;
    bool change = false;
    switch (mode) {
    case Before::RestToSlash: change = c.is('\\'); r = slash_; break;
    case Before::RestToSlashNested:
        // One backslash of the inner string is two characters here; a lone one starts an inner escape.
        if (c.is('\\') && end < n) {
            const TextChar next = text_char(s, n, end);
            change = next.is('\\');
            if (change) end += next.step;
        }
        r = slash_;
        break;
    case Before::RestToBackslash: change = c.is('/'); r = backslash_; break;
    case Before::RestToBackslashNested: change = c.is('/'); r = backslash_nested_; break;
    default: break;
    }
    if (change && !on_change(i, end, r)) {
        stopped = true;
        return i;
    }
    return change ? end : i + c.step;
}

// Walks [i, limit) of the text, calling on_change(begin, end, replacement)
// for each match that changes the text (a match that reads the same stays as
// it is, escapes included) and for each separator of the rest of a foreign
// path; stops early, at the change, when it returns false. Returns where the
// walk ended, with `before` telling about that place.
template <class OnChange>
std::size_t PathRewriter::scan(std::string_view text, std::size_t i, std::size_t limit, Before& before,
                               OnChange&& on_change) const
{
    const char* s = text.data();
    const std::size_t n = text.size();
    if (terminals_.empty()) return limit;
    // Where the escape passed over last ended, and whether what it stood for
    // lets a path start after it (a byte before an escape's end tells nothing)
    // or was a quote (a string inside a string starts there).
    constexpr std::size_t kNone = std::size_t(-1);
    const bool in_rest = before >= Before::RestToSlash;
    Before rest = in_rest ? before : Before::Byte;
    std::size_t escape_end = before == Before::Byte || in_rest ? kNone : i;
    bool escape_start = before == Before::PathStart || before == Before::Quote;
    bool escape_quote = before == Before::Quote;
    auto path_start_at = [&](std::size_t pos) {
        if (pos == escape_end) return escape_start;
        return pos == 0 || ends_before_path(static_cast<unsigned char>(s[pos - 1]));
    };
    auto finish = [&](std::size_t at) {
        if (rest != Before::Byte) before = rest;
        else if (at != escape_end) before = Before::Byte;
        else before = escape_quote ? Before::Quote : escape_start ? Before::PathStart : Before::InPath;
        return at;
    };
    while (i < limit) {
        if (rest == Before::Byte) {
            i = next_candidate(s, i, limit);
            if (i >= limit) break;
        }
        Match m;
        if (candidate_[static_cast<unsigned char>(s[i])] && match_at(text, i, path_start_at(i), m)) {
            if (!m.terminal->identity && !on_change(i, m.end, m.terminal->replacement)) return finish(i);
            rest = Before::Byte;
            if (m.terminal->foreign) {
                const bool nested = i == escape_end && escape_quote;
                rest = local_separator_ == '/' ? (nested ? Before::RestToSlashNested : Before::RestToSlash)
                                               : (nested ? Before::RestToBackslashNested : Before::RestToBackslash);
            }
            i = m.end;
            // What follows is judged by the last character the match read, not by the last byte of its escape.
            if (m.escaped_last) {
                escape_end = i;
                escape_start = m.path_may_start;
                escape_quote = m.quote_last;
            }
        } else if (rest != Before::Byte) {
            // What the rest holds are characters of names: no path starts after them.
            bool stopped = false;
            const std::size_t next = rest_step(text, i, rest, stopped, on_change);
            if (stopped) return finish(i);
            i = next;
        } else if (s[i] == '\\') {
            unsigned char bytes[4];
            int len = 0;
            i += decode_escape(s, n, i, bytes, len);
            escape_end = i;
            escape_start = len == 1 && ends_before_path(bytes[0]);
            escape_quote = len == 1 && bytes[0] == '"';
        } else {
            ++i;
        }
    }
    return finish(i);
}

std::size_t PathRewriter::rewrite_part(std::string_view text, std::size_t pos, std::size_t limit, std::string* out,
                                       bool& changed, Before& before) const
{
    std::size_t copied = pos;
    const std::size_t end = scan(text, pos, limit, before, [&](std::size_t begin, std::size_t match_end, std::uint32_t r) {
        changed = true;
        if (!out) return false;
        out->append(text.data() + copied, begin - copied);
        out->append(replacements_[r]);
        copied = match_end;
        return true;
    });
    if (out) out->append(text.data() + copied, end - copied);
    return end;
}

bool PathRewriter::rewrite(std::string_view text, std::string& out) const
{
    const char* s = text.data();
    const std::size_t n = text.size();
    // The matches first, then the output at its exact size: no buffer grows
    // (and is copied) while the text is written.
    struct Hit {
        std::size_t begin, end;
        std::uint32_t replacement;
    };
    std::vector<Hit> hits;
    std::size_t size = n;
    Before before = Before::Byte;
    scan(text, 0, n, before, [&](std::size_t begin, std::size_t end, std::uint32_t r) {
        hits.push_back({begin, end, r});
        size = size - (end - begin) + replacements_[r].size();
        return true;
    });
    if (hits.empty()) return false;
    out.reserve(out.size() + size);
    platform::advise_huge_pages(out.data() + out.size(), size);
    std::size_t copied = 0;
    for (const Hit& h : hits) {
        out.append(s + copied, h.begin - copied);
        out.append(replacements_[h.replacement]);
        copied = h.end;
    }
    out.append(s + copied, n - copied);
    return true;
}

}  // namespace clip::transfer
