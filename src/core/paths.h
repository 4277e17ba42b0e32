#pragma once
// Path texts: the last component, the absolute form, folder comparison.
// Paths are UTF-8 text; "/" and "\" both separate components, since drafts
// made on Windows store backslashes.
#include <cstddef>
#include <string>
#include <string_view>

namespace clip {

// Text after the last "/" or "\"; empty when the path ends with one.
std::string last_component(std::string_view path);

// A folder's own name: its last component once trailing separators are
// dropped ("/a/b/" gives "b", "/" gives ""). A draft's name is its folder's name.
std::string folder_name(std::string_view path);

// The same two as views into `path`, for loops that must not allocate.
std::string_view last_component_view(std::string_view path);
std::string_view folder_name_view(std::string_view path);

// What separates components on this system: "/", and on Windows "\\" too.
bool is_path_separator(char c);

// Length of the root of an absolute path: "/", "C:\\" or "\\\\server\\share".
std::size_t root_length(const std::string& abs);

// The path made absolute against `base` (default: the working directory),
// "." and ".." resolved, repeated and trailing "/" dropped; it need not exist.
// Throws std::system_error when the working directory is needed and unknown.
std::string make_absolute(const std::string& path, const std::string& base = {});

// Whether two paths name the same folder, compared as text: both made
// absolute with "\" read as "/", trailing separators dropped, letter case ignored.
bool same_folder(const std::string& a, const std::string& b);

}  // namespace clip
