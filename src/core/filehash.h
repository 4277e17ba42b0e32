#pragma once
// File hashes shared by the features that tell files apart or check them:
// XXH3-128 of a whole file (read in pieces, never whole in memory), and of
// its first and last MiB, a cheap look at files already known to be of one size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace clip {

struct Hash128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Hash128&) const = default;
    auto operator<=>(const Hash128&) const = default;
    // 32 lower-case hex digits, high half first: the form xxh128sum prints.
    std::string hex() const;
    // The hash of 32 hex digits in that form (either case); false for any other text.
    static bool from_hex(std::string_view text, Hash128& out);
};

// XXH3-128 of data given in parts.
class Hasher128 {
public:
    Hasher128();
    ~Hasher128();
    Hasher128(const Hasher128&) = delete;
    Hasher128& operator=(const Hasher128&) = delete;

    void update(const void* data, std::size_t size);
    // Starts again, as if nothing had been given.
    void reset();
    // The hash of everything given so far; more may follow.
    Hash128 digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// XXH3-128 of the bytes.
Hash128 hash_bytes(const void* data, std::size_t size);

// XXH3-128 of the whole file. Throws FileError.
Hash128 hash_file(const std::string& file);

inline constexpr std::uint64_t kEndBytes = std::uint64_t(1) << 20;

// XXH3-128 of the file's first MiB followed by its last MiB (the whole file
// when it is at most 2 MiB; nothing is read twice). Two files of one size
// with different ends differ; equal ends make them the same file for a
// search, not a proof. Throws FileError.
Hash128 hash_file_ends(const std::string& file);

}  // namespace clip
