#pragma once
#include "core/reporter.h"

#include <stdexcept>
#include <string>

namespace clip::transfer {

// A failure while writing an archive: the file involved and what went wrong.
class ZipError : public std::runtime_error {
public:
    ZipError(std::string path, std::string cause);
    const std::string& path() const { return path_; }
    const std::string& cause() const { return cause_; }

private:
    std::string path_, cause_;
};

// Writes the contents of `folder` (not the folder itself) as a Deflate zip at
// `archive`, under a temporary name renamed when complete. False when the user
// cancelled through the progress report (no archive is left). Throws on failure.
bool write_zip(const std::string& folder, const std::string& archive, Reporter& reporter);

// Deflate level used for an entry: fast for already-compressed media, the
// library default otherwise.
int zip_level_for(const std::string& file_name);

}  // namespace clip::transfer
