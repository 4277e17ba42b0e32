/*
 * Keeps file and cause apart beside what(), so that handlers can reword the error without parsing
 * its text.
 */
#include "core/fileerror.h"

namespace clip {

// The base is built before the members, so the text is joined before the strings are moved away.
FileError::FileError(std::string file, std::string cause)
    : std::runtime_error(file + "：" + cause), file_(std::move(file)), cause_(std::move(cause)) {}

FileError::FileError(CustomWhat what, std::string file, std::string cause)
    : std::runtime_error(what.text), file_(std::move(file)), cause_(std::move(cause)) {}

}  // namespace clip
