#pragma once
// libzip's errors in Chinese: every cause reaches the user, and a bare error
// number tells them nothing.
#include <zip.h>

#include <string>

namespace clip::transfer {

// The library's error, with the system's cause where it gives one.
std::string zip_error_text(const zip_error_t* error);
// The error of a libzip error code (as zip_open reports it), with errno's
// cause for the codes that come from the system.
std::string zip_error_text(int code);

}  // namespace clip::transfer
