#include "core/filereader.h"

#include "core/errortext.h"
#include "core/platform/files.h"

namespace clip {

FileReader::~FileReader() { close(); }

void FileReader::close()
{
    platform::close_file(fd_);
    fd_ = -1;
}

std::error_code FileReader::open(const std::string& file)
{
    close();
    stated_size_ = 0;
    std::error_code ec;
    fd_ = platform::open_for_reading(file, ec);
    if (fd_ < 0) return ec;
    platform::OpenFileFacts facts;
    if (!platform::facts_of_open_file(fd_, facts, ec)) return ec;
    if (facts.folder) return std::make_error_code(std::errc::is_a_directory);
    if (facts.device) return device_not_file();
    stated_size_ = static_cast<std::size_t>(facts.size);
    return {};
}

std::size_t FileReader::read(char* buf, std::size_t size, std::error_code& ec)
{
    return platform::read_some(fd_, buf, size, ec);
}

}  // namespace clip
