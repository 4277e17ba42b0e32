/*
 * Computes XXH3 128-bit hashes of memory, of whole files and of the two ends of files. hash_file
 * feeds a Hasher128 piece by piece, while hash_file_ends gathers head and tail in one buffer and
 * hashes that at once; the same bytes give the same hash either way. Both open and read through
 * the two helpers that turn failures into FileError.
 */
#include "core/filehash.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/u8path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

// Header-only: the same code on every platform, and no library to build for Windows.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace clip {

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;

Hash128 from_xxh(XXH128_hash_t h) { return {h.high64, h.low64}; }

std::ifstream open_for_hash(const std::string& file)
{
    std::error_code ec;
    const auto path = to_path(file);
    // Checked before opening, because some systems let a folder be opened as a stream and fail
    // only at the read.
    if (std::filesystem::is_directory(path, ec)) throw FileError(file, "这是一个文件夹，不是文件");
    std::ifstream in(path, std::ios::binary);
    // A stream need not leave a cause in errno; EIO stands in when it is 0.
    if (!in) throw FileError(file, "无法读取文件：" + system_error_text(std::error_code(errno ? errno : EIO, std::generic_category())));
    return in;
}

// Reads up to `size` bytes; throws FileError on a read error.
std::size_t read_some(std::ifstream& in, const std::string& file, char* buf, std::size_t size)
{
    in.read(buf, std::streamsize(size));
    const std::size_t got = std::size_t(in.gcount());
    // Only bad() counts as an error: reaching the end sets eof and fail, which here just means a
    // short count.
    if (in.bad()) throw FileError(file, "读取文件时出错");
    return got;
}

}  // namespace

std::string Hash128::hex() const
{
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return buf;
}

// Defined here so that users of the header need not include xxhash.
struct Hasher128::State {
    XXH3_state_t s;
};

Hasher128::Hasher128() : state_(std::make_unique<State>())
{
    XXH3_128bits_reset(&state_->s);
}

Hasher128::~Hasher128() = default;

void Hasher128::update(const void* data, std::size_t size)
{
    // An empty part may come with a null pointer, so it is not passed to the library.
    if (size) XXH3_128bits_update(&state_->s, data, size);
}

void Hasher128::reset() { XXH3_128bits_reset(&state_->s); }

Hash128 Hasher128::digest() const { return from_xxh(XXH3_128bits_digest(&state_->s)); }

Hash128 hash_bytes(const void* data, std::size_t size) { return from_xxh(XXH3_128bits(data, size)); }

Hash128 hash_file(const std::string& file)
{
    std::ifstream in = open_for_hash(file);
    std::vector<char> buf(kPiece);
    Hasher128 h;
    for (;;) {
        const std::size_t got = read_some(in, file, buf.data(), buf.size());
        h.update(buf.data(), got);
        // A short read means the end. A file of exactly 1 MiB takes a second round that reads 0
        // bytes and leaves the hash unchanged.
        if (got < buf.size()) break;
    }
    return h.digest();
}

Hash128 hash_file_ends(const std::string& file)
{
    std::ifstream in = open_for_hash(file);
    std::vector<char> buf(2 * kEndBytes);
    std::size_t got = read_some(in, file, buf.data(), kEndBytes);
    // A shorter head is already the whole file.
    if (got == kEndBytes) {
        // The tail: the last MiB, or what lies after the head when the file is shorter.
        in.clear();
        in.seekg(0, std::ios::end);
        const auto end = in.tellg();
        if (end < 0) throw FileError(file, "读取文件时出错");
        const std::uint64_t size = std::uint64_t(end);
        // Never starts inside the head: at 1.5 MiB, size less 1 MiB would be 0.5 MiB, so the tail
        // starts at 1 MiB and adds 0.5 MiB. At 5 MiB it starts at 4 MiB.
        const std::uint64_t tail_start = std::max<std::uint64_t>(kEndBytes, size > kEndBytes ? size - kEndBytes : 0);
        in.seekg(std::streamoff(tail_start));
        if (!in) throw FileError(file, "读取文件时出错");
        got += read_some(in, file, buf.data() + got, kEndBytes);
    }
    return hash_bytes(buf.data(), got);
}

}  // namespace clip
