#pragma once
// A whole file in one buffer that is not filled before the read: on these
// machines touching fresh memory twice costs more than reading the file.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace clip {

class FileBuffer {
public:
    FileBuffer() = default;

    // Reads the whole file; `padding` zero bytes follow the data (parsers
    // that read past the end want them). The memory of an earlier read is
    // used again when the file fits. Returns an error code and leaves the
    // buffer empty when the file cannot be opened or read, or is a folder.
    std::error_code read(const std::string& file, std::size_t padding = 0);

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }
    // Drops the tail, e.g. after a rewrite in place made the text shorter.
    void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }
    // Keeps the first `size` bytes and gives the memory of the rest back to
    // the system, so that what follows the read can use it; the next read
    // fills it again.
    void release_after(std::size_t size);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes at data_
};

}  // namespace clip
