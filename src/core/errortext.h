#pragma once
// Chinese texts for the causes that come from the system: the user reads
// every cause, so none of them reaches a box or the terminal in English.
#include <exception>
#include <string>
#include <system_error>

namespace clip {

// The cause of a read refused because the path names a device (a terminal,
// /dev/zero, NUL), whose reads may never end, rather than a file.
std::error_code device_not_file();
// The same for a named pipe, whose reads wait for a writer, for a link where
// the reader follows none, and for anything else that is not a plain file.
std::error_code pipe_not_file();
std::error_code link_not_file();
std::error_code special_not_file();

// Text of a system error number (errno), e.g. "没有权限".
std::string system_error_text(int errnum);
// The same for an error code; codes of other categories name their category and number.
std::string system_error_text(const std::error_code& code);

// The cause an exception stands for: a FileError's cause, a system error's
// text, "内存不足" for a failed allocation, else what() as it is (our own
// errors already speak Chinese).
std::string cause_text(const std::exception& e);

// The whole text for an error that ends a step: a FileError's file and
// cause, else cause_text.
std::string error_text(const std::exception& e);

}  // namespace clip
