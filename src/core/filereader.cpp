/*
 * Opens files for reading, turns away what is not a file, and reads from the open descriptor in
 * sequence or at an offset. FileReader owns one descriptor at a time; open must succeed before a
 * read, and a refusal closes the descriptor again. read_whole_file and fill_from loop over read,
 * since one call may return fewer bytes than asked, and take 0 bytes without an error as the end.
 */
#include "core/filereader.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/platform.h"
#include "core/platform/files.h"

#include <algorithm>

namespace clip {

FileReader::~FileReader() { close(); }

void FileReader::close()
{
    platform::close_file(fd_);
    fd_ = -1;
}

std::error_code FileReader::open(const std::string& file, bool plain_only, Links links)
{
    close();
    // Cleared before anything can fail, so a failed open leaves no size from an earlier file.
    stated_size_ = 0;
    std::error_code ec;
    fd_ = platform::open_for_reading(file, ec, links == Links::Follow);
    if (fd_ < 0) {
        // ELOOP is also a loop of links further up the path.
        if (links == Links::Refuse && ec == std::errc::too_many_symbolic_link_levels && platform::is_link(file))
            return link_not_file();
        return ec;
    }
    platform::OpenFileFacts facts;
    std::error_code refused;
    // The facts come from the open descriptor, not the path, so what is checked is what will be
    // read.
    if (!platform::facts_of_open_file(fd_, facts, ec)) refused = ec;
    else if (facts.folder) refused = std::make_error_code(std::errc::is_a_directory);
    else if (facts.device) refused = device_not_file();
    else if (plain_only && facts.pipe) refused = pipe_not_file();
    else if (plain_only && !facts.regular) refused = special_not_file();
    if (refused) {
        close();
        return refused;
    }
    stated_size_ = static_cast<std::size_t>(facts.size);
    return {};
}

std::size_t FileReader::read(char* buf, std::size_t size, std::error_code& ec)
{
    return platform::read_some(fd_, buf, size, ec);
}

std::size_t FileReader::read_at(char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    return platform::read_some_at(fd_, buf, size, offset, ec);
}

std::error_code read_whole_file(const std::string& file, std::size_t limit, std::string& out, Links links)
{
    // Cleared first and filled only on success, so a caller never gets part of a file.
    out.clear();
    FileReader in;
    if (const std::error_code ec = in.open(file, true, links)) return ec;
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    if (in.stated_size() > limit) return too_large;
    // One byte past the stated size (or the limit) shows where it ends; a file
    // that says nothing of its size grows in steps up to the limit.
    const std::size_t most = limit < out.max_size() ? limit + 1 : limit;
    // A stated 100 bytes, with a higher limit, gives a buffer of 101: the data leaves one byte
    // spare, and the next read can return 0 without growing it.
    std::string text(std::min(most, (in.stated_size() ? in.stated_size() : 4096) + 1), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // A full buffer must grow or stop here, as a read of no bytes would look like the end.
            // With limit 10 the buffer stops at 11 bytes, so filling it proves the file too long.
            if (got > limit) return too_large;
            text.resize(std::min(most, text.size() * 2));
        }
        std::error_code ec;
        const std::size_t n = in.read(text.data() + got, text.size() - got, ec);
        if (ec) return ec;
        if (n == 0) break;
        got += n;
    }
    if (got > limit) return too_large;
    text.resize(got);
    out = std::move(text);
    return {};
}

std::size_t fill_from(FileReader& in, const std::string& file, char* buf, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        std::error_code ec;
        const std::size_t n = in.read(buf + got, size - got, ec);
        if (ec) throw FileError(file, "读取文件时出错：" + system_error_text(ec));
        // Only the end of the file gives a short count; hash_file relies on this to stop.
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace clip
