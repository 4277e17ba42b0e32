#pragma once
#include <string>
#include <string_view>

namespace clip::subtitles {

// The string value of the document libxml2's lenient HTML parser makes of `markup`.
std::string plain_text(std::string_view markup);
// Plain text with "[" then "]" removed from both ends, repeatedly.
std::string txt_text(const std::string& plain);
// The same as a view into `plain`.
std::string_view txt_view(std::string_view plain);

}  // namespace clip::subtitles
