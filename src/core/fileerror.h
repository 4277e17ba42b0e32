#pragma once
// The one error for "this file, this cause": what a step of an operation
// throws when a file cannot be read, parsed or written. The cause is a text
// for the user, in Chinese.
#include <stdexcept>
#include <string>

namespace clip {

class FileError : public std::runtime_error {
public:
    // what() is "{file}：{cause}".
    FileError(std::string file, std::string cause);
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }

protected:
    // For errors whose what() is fixed elsewhere (the copy engine's code text).
    struct CustomWhat {
        std::string text;
    };
    FileError(CustomWhat what, std::string file, std::string cause);

private:
    std::string file_, cause_;
};

}  // namespace clip
