/*
 * Works on paths as text: splits off the last component, builds absolute forms and compares
 * folders. The system is asked only for the working directory, when neither the path nor its base
 * is absolute. make_absolute splits the text after root_length and rebuilds it without "." and
 * ".."; same_folder runs both paths through it and compares the folded code points.
 */
#include "core/paths.h"

#include "core/u8path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace clip {

namespace {

// Accepts both characters on each system, unlike is_path_separator, so paths written on Windows
// split on Linux too.
bool is_separator(char c) { return c == '/' || c == '\\'; }

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// "/"; "C:\\" or "\\\\server\\share" on Windows.
bool is_absolute(const std::string& p)
{
#ifdef _WIN32
    return (p.size() >= 3 && p[1] == ':' && is_path_separator(p[2])) ||
           (p.size() >= 2 && is_path_separator(p[0]) && is_path_separator(p[1]));
#else
    return !p.empty() && p.front() == '/';
#endif
}

// Simple case folding of the letters that have case in the Latin, Greek and
// Cyrillic blocks and of the full-width Latin letters: enough for folder names.
char32_t fold(char32_t c)
{
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
        if (c == 0x178) return 0xFF;
        if (c == 0x17F) return 's';
        // In this block capital and small letters alternate, but the capital is even in most of it
        // and odd in these two ranges: 0x100 becomes 0x101, while 0x139 becomes 0x13A. The codes
        // returned above do not fit the pairing.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        return odd_upper ? (c % 2 ? c + 1 : c) : (c % 2 ? c : c + 1);
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    // Final sigma becomes the ordinary small sigma, the same value that the capital 0x3A3 folds
    // to.
    if (c == 0x3C2) return 0x3C3;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
    return c;
}

// Code points of the UTF-8 text, folded; a byte that does not begin a valid
// sequence stands for itself, outside the Unicode range, so it still compares exactly.
std::u32string folded(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as
        // a stray continuation byte.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (!ok) {
            // Only this byte is consumed, so decoding resumes at the next one: a lone 0xFF becomes
            // 0x1100FF.
            out += char32_t(0x110000 + b);
            ++i;
            continue;
        }
        out += fold(cp);
        i += len;
    }
    return out;
}

}  // namespace

bool is_path_separator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::size_t root_length(const std::string& abs)
{
#ifdef _WIN32
    // The root takes in the separator after the drive: 3 for "C:\x", but 2 for a bare "C:".
    if (abs.size() >= 2 && abs[1] == ':') return std::min<std::size_t>(3, abs.size());
    if (abs.size() >= 2 && is_path_separator(abs[0]) && is_path_separator(abs[1])) {
        const std::size_t share = abs.find_first_of("\\/", 2);
        if (share == std::string::npos) return abs.size();
        const std::size_t end = abs.find_first_of("\\/", share + 1);
        // A share's root stops before the next separator: "\\server\share\x" gives 14.
        return end == std::string::npos ? abs.size() : end;
    }
#endif
    return abs.empty() ? 0 : 1;
}


std::string_view last_component_view(std::string_view path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view folder_name_view(std::string_view path)
{
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    return last_component_view(path);
}

std::string last_component(std::string_view path) { return std::string(last_component_view(path)); }

std::string folder_name(std::string_view path) { return std::string(folder_name_view(path)); }

std::string make_absolute(const std::string& path, const std::string& base)
{
    std::string full;
    if (is_absolute(path)) {
        full = path;
    } else {
        std::string b = base;
        if (b.empty() || !is_absolute(b)) {
            std::error_code ec;
            std::string cwd = from_path(std::filesystem::current_path(ec));
            if (ec) throw std::system_error(ec, "current directory");
            // A relative base is itself taken from the working directory.
            b = b.empty() ? cwd : cwd + kSep + b;
        }
#ifdef _WIN32
        if (path.size() >= 2 && path[1] == ':') full = path.substr(0, 2) + kSep + path.substr(2);  // "C:x"
        else if (!path.empty() && is_path_separator(path[0])) full = b.substr(0, root_length(b)) + path;  // "\x": b's drive
        else full = b + kSep + path;
#else
        full = b + kSep + path;
#endif
    }
    const std::size_t root = root_length(full);
    std::string out = full.substr(0, root);
    for (char& c : out)
        if (is_path_separator(c)) c = kSep;
    // Views into full, which must not change until they are joined.
    std::vector<std::string_view> parts;
    std::size_t i = root;
    while (i <= full.size()) {
        std::size_t j = i;
        while (j < full.size() && !is_path_separator(full[j])) ++j;
        std::string_view c(full.data() + i, j - i);
        if (c == "..") {
            // At the root there is nothing to drop, so "/../a" gives "/a". Links are not looked
            // up: "/a/b/../c" is "/a/c" even when b is a link.
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A root such as "/" already ends in a separator; a share root does not and needs one
        // before its first part.
        if (k > 0 || (!out.empty() && !is_path_separator(out.back()))) out += kSep;
        out += parts[k];
    }
    return out;
}

bool same_folder(const std::string& a, const std::string& b)
{
    auto norm = [](std::string p) {
        // Backslashes are replaced first, so that make_absolute splits at them on Linux too. An
        // empty path counts as the working directory.
        std::replace(p.begin(), p.end(), '\\', '/');
        return folded(make_absolute(p));
    };
    return norm(a) == norm(b);
}

}  // namespace clip
