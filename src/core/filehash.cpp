/*
 * Computes XXH3-128 hashes of bytes in memory, of whole files and of a file's two ends, and
 * converts a hash to and from hex. The file functions open through open_for_hash and read through
 * fill_from, so a failure to open or read reaches the caller as a FileError naming the file.
 * hash_file streams pieces through a Hasher128, while hash_file_ends gathers head and tail in one
 * buffer and hashes that at once.
 */
#include "core/filehash.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/filereader.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

// Header-only: the same code on every platform, and no library to build for Windows.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace clip {

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;

Hash128 from_xxh(XXH128_hash_t h) { return {h.high64, h.low64}; }

// Files of any size, read in pieces; never a pipe, which would wait for its
// writer, nor a device, whose reads may not end.
void open_for_hash(FileReader& in, const std::string& file)
{
    if (const std::error_code ec = in.open(file, true)) throw FileError(file, "无法读取文件：" + system_error_text(ec));
}


}  // namespace

std::string Hash128::hex() const
{
    char buf[33];
    // The zero padding keeps 32 digits for small values, which from_hex requires: a low of 1
    // prints as fifteen zeros and a 1.
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return buf;
}

bool Hash128::from_hex(std::string_view hex, Hash128& out)
{
    if (hex.size() != 32) return false;
    std::uint64_t half[2] = {0, 0};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        // Digits 0 to 15 build the high half, 16 to 31 the low; each moves the earlier ones up
        // four bits, so "a" then "b" gives 0xab.
        half[i / 16] = half[i / 16] << 4 | std::uint64_t(v);
    }
    out = {half[0], half[1]};
    return true;
}

struct Hasher128::State {
    XXH3_state_t s;
};

Hasher128::Hasher128() : state_(std::make_unique<State>())
{
    XXH3_128bits_reset(&state_->s);
}

// Defined here, where State is complete, because unique_ptr must be able to delete it.
Hasher128::~Hasher128() = default;

void Hasher128::update(const void* data, std::size_t size)
{
    if (size) XXH3_128bits_update(&state_->s, data, size);
}

void Hasher128::reset() { XXH3_128bits_reset(&state_->s); }

Hash128 Hasher128::digest() const { return from_xxh(XXH3_128bits_digest(&state_->s)); }

Hash128 hash_bytes(const void* data, std::size_t size) { return from_xxh(XXH3_128bits(data, size)); }

Hash128 hash_file(const std::string& file)
{
    FileReader in;
    open_for_hash(in, file);
    std::vector<char> buf(kPiece);
    Hasher128 h;
    for (;;) {
        const std::size_t got = fill_from(in, file, buf.data(), buf.size());
        h.update(buf.data(), got);
        // A short fill means the end; a file of exactly 1 MiB takes a second round that adds
        // nothing.
        if (got < buf.size()) break;
    }
    return h.digest();
}

Hash128 hash_file_ends(const std::string& file)
{
    FileReader in;
    open_for_hash(in, file);
    std::vector<char> buf(2 * kEndBytes);
    std::size_t got = fill_from(in, file, buf.data(), kEndBytes);
    if (got == kEndBytes) {
        // The tail: the last MiB, or what lies after the head when the file is shorter.
        const std::uint64_t size = in.stated_size();
        // A 5 MiB file gives tail_start 4 MiB and want 1 MiB; one of 1.5 MiB gives 1 MiB and 0.5
        // MiB, so the tail never overlaps the head.
        const std::uint64_t tail_start = std::max<std::uint64_t>(kEndBytes, size > kEndBytes ? size - kEndBytes : 0);
        // The inner min keeps the unsigned subtraction from wrapping when the stated size is below
        // tail_start.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kEndBytes, size - std::min(size, tail_start)));
        while (got < kEndBytes + want) {
            std::error_code ec;
            const std::size_t n = in.read_at(buf.data() + got, kEndBytes + want - got, tail_start + (got - kEndBytes), ec);
            if (ec) throw FileError(file, "读取文件时出错：" + system_error_text(ec));
            if (n == 0) break;  // it got shorter meanwhile
            got += n;
        }
    }
    return hash_bytes(buf.data(), got);
}

}  // namespace clip
