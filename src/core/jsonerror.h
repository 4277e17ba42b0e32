#pragma once
// Chinese texts of the JSON parser's errors.
#include <simdjson.h>

#include <string>

namespace clip {

// What is wrong with a JSON text, for the user, e.g. "字符串缺少结尾的引号".
std::string json_error_text(simdjson::error_code code);

}  // namespace clip
