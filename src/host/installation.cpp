/*
 * Finds the install folder above a path by stepping back through its components, then compares
 * such folders to tell whether paths belong together. A path that breaks the folder rules or has
 * no such ancestor yields an empty string, which the comparing functions treat as no install at
 * all.
 */
#include "host/installation.h"

#include "host/folderrules.h"

namespace clip {

namespace {

constexpr std::string_view kInstallFolder = "MontaviPro";

bool separator(char c) { return c == '/' || c == '\\'; }

// Separators read alike, as the folder rules read them.
std::string comparable(const std::string& path)
{
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

std::string installation_of(const std::string& path, int kind)
{
    if (!is_match(path, kind)) return {};
    // Walk back over the components before the last one.
    std::size_t end = path.size();
    while (end > 0 && !separator(path[end - 1])) --end;  // drop the last component
    // For "D:/MontaviPro/User Data/Cache", "Cache" is already dropped, "User Data" fails, and
    // "MontaviPro" matches, giving "D:/MontaviPro" without a trailing separator.
    while (end > 0) {
        while (end > 0 && separator(path[end - 1])) --end;
        std::size_t begin = end;
        while (begin > 0 && !separator(path[begin - 1])) --begin;
        if (std::string_view(path).substr(begin, end - begin) == kInstallFolder) return path.substr(0, end);
        end = begin;
    }
    return {};
}

bool mixes_installations(const std::array<std::string, 3>& folders)
{
    std::string seen;
    for (int k = 0; k < 3; ++k) {
        const std::string base = comparable(installation_of(folders[std::size_t(k)], k));
        if (base.empty()) continue;
        if (seen.empty()) seen = base;
        else if (base != seen) return true;
    }
    return false;
}

std::optional<std::size_t> first_in_installation(const std::vector<std::string>& list, int kind, const std::string& base)
{
    // Without this, an empty base would equal the empty result of every entry outside an install.
    if (base.empty()) return std::nullopt;
    const std::string wanted = comparable(base);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (comparable(installation_of(list[i], kind)) == wanted) return i;
    return std::nullopt;
}

}  // namespace clip
