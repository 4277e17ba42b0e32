/*
 * Decides by regular expression whether a folder path is a Draft, Cache or Resources folder.
 * is_match turns slashes into backslashes, rejects most paths by their last component and only
 * then runs the compiled patterns of the asked kind. The outer index of the rule table is the
 * FolderKind value, so the two must keep the same order.
 */
#include "host/folderrules.h"

#include "core/paths.h"
#include "core/platform.h"

#include <regex>
#include <stdexcept>

namespace clip {
namespace {

const std::array<std::vector<std::regex>, 3>& compiled()
{
    // Built once on the first call, from rule(), and shared by later calls.
    static const std::array<std::vector<std::regex>, 3> table = [] {
        std::array<std::vector<std::regex>, 3> t;
        for (int k = 0; k < 3; ++k)
            for (const auto& p : rule()[std::size_t(k)]) t[std::size_t(k)].emplace_back(p, std::regex::ECMAScript | std::regex::optimize);
        return t;
    }();
    return table;
}

}  // namespace

const std::array<std::vector<std::string>, 3>& rule()
{
    // The number part takes digits and dots: "C:\MontaviPro\5.9.0\Resources" matches,
    // "C:\MontaviPro\5.9b\Resources" does not.
    static const std::array<std::vector<std::string>, 3> table = {{
        {R"re(.*\\MontaviPro Drafts$)re", R"re(.*\\com[.]quintamo[.]draft$)re"},
        {R"re(.*\\MontaviPro\\User Data\\Cache$)re"},
        {R"re(.*\\MontaviPro\\(\d|[.])*\\Resources$)re", R"re(.*\\MontaviPro\\Apps\\(\d|[.])*\\Resources$)re"},
    }};
    return table;
}

const char* kind_name(int kind)
{
    switch (kind) {
    case kDraft: return "Draft";
    case kCache: return "Cache";
    case kResources: return "Resources";
    default: throw std::out_of_range("folder kind " + std::to_string(kind));
    }
}

bool may_match_any(std::string_view path)
{
    // Every rule ends in one backslash-free literal name.
    const std::string_view last = last_component_view(path);
    // A new rule with another last name must be added here as well, or is_match rejects its
    // folders before trying the pattern.
    return last == "MontaviPro Drafts" || last == "com.quintamo.draft" || last == "Cache" || last == "Resources";
}

bool is_match(const std::string& path_str, int position)
{
    if (position < 0 || position > 2) throw std::out_of_range("folder kind " + std::to_string(position));
    std::string path = path_str;
    // Each separator of the platform reads as the rules' backslash: "/" here, and
    // "/" beside "\\" on Windows.
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!may_match_any(path)) return false;
    for (const auto& re : compiled()[std::size_t(position)])
        if (std::regex_match(path, re)) return true;
    return false;
}

}  // namespace clip
