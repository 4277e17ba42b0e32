/*
 * Gives the fuzz targets a scratch folder of their own, whole-file writing and reading, a UTF-8
 * test and a sorted listing of a folder tree. The first call of scratch() builds the folder,
 * clearing what earlier processes left behind, and a static object's destructor removes it at a
 * normal exit. Writing aborts on failure, since a target could conclude nothing from a
 * half-written input, while reading and listing give back what they could get.
 */
#include "fuzzsupport.h"

#include "core/platform.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        const std::string prefix = "cliptessa-fuzz-";
        path = (base / (prefix + std::to_string(::getpid()))).string();
        // Process ids are used again, so a folder of this very name may still hold another run's
        // files.
        fs::remove_all(path, ec);
        // A run that was killed had no exit to remove its folder: the next one does.
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const std::string digits = name.substr(prefix.size());
            // The rest of the name must be digits before it is read as a process id;
            // "cliptessa-fuzz-escape", a path the zip target watches, is passed over here.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            if (!clip::platform::process_alive(std::stol(digits))) {
                // An error code of its own: a folder that cannot be removed must not set ec, which
                // would end the loop.
                std::error_code gone;
                fs::remove_all(it->path(), gone);
            }
        }
        ec.clear();
        fs::create_directories(path, ec);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratch()
{
    static Scratch s;
    return s.path;
}

// Plain system calls: a stream would allocate and fill a buffer at every run.
void put_file(const std::string& path, std::string_view data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    // write() may take less than it was given, so the loop goes on from the byte it reached.
    while (fd >= 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    if (fd < 0 || done < data.size() || ::close(fd) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::string slurp(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[16384];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(fd);
    return text;
}

bool valid_utf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned c = p[i];
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses what has the right shape but is no character: E0 80 80 decodes to 0, below 0x800
        // and so too long a form, ED A0 80 is the surrogate 0xD800, and F4 90 80 80 gives
        // 0x110000, past the last code point.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::vector<std::string> tree(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path base(root);
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        std::string rel = it->path().lexically_relative(base).generic_string();
        // The entry's own type, not its target's: a link to a folder is listed without "/".
        if (it->symlink_status(ec).type() == fs::file_type::directory) rel += "/";
        out.push_back(std::move(rel));
    }
    std::sort(out.begin(), out.end());
    return out;
}

clip::ConflictReply QuietReporter::ask_conflict(clip::ConflictKind, const std::string&, const std::string&)
{
    return {clip::ConflictAnswer::Skip};
}

}  // namespace fuzz
