#pragma once
// Media files larger than the target holds travel as numbered pieces beside
// their place in meta ("<place>.001", ...): planning their names, writing them
// at the pack, joining them at the import and checking them. The package
// records them in its own section (packagefile.h).
#include "core/reporter.h"
#include "core/shellcopy.h"
#include "transfer/manifest.h"
#include "transfer/packagefile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clip::transfer {

// "4G", "100M", "512K", "1048576": bytes, the letters counting 1024s (a
// trailing "B" or "iB" allowed, any letter case). nullopt for anything else
// or for less than 2 bytes.
std::optional<std::uint64_t> parse_size(std::string_view text);

// The limit a pack into `folder` works to: `split` (0 for none) or, where
// less, the first size that the file system there cannot hold (FAT32: 4 GiB),
// as the system says what it is. 0 when nothing limits the files.
std::uint64_t piece_limit(const std::string& folder, std::uint64_t split);

// The sizes of the pieces of a file of `size` bytes where a file of `limit`
// bytes or more does not fit: each `limit` - 1 bytes, the last what is left.
// Empty when the file fits (or `limit` is 0: no limit).
std::vector<std::uint64_t> piece_sizes(std::uint64_t size, std::uint64_t limit);

// A planned file in pieces: which place, and the pieces' sizes.
struct PiecePlan {
    std::size_t place = 0;  // index into the places
    std::vector<std::uint64_t> sizes;
};

// The files of `places` (sizes in `sizes`, in the same order) that go in
// pieces. A piece name that meets another entry of meta, as NTFS and exFAT
// compare names (another file's place, or a piece of another file), moves the
// file in pieces (never the other one) to "<k>/<name>", the first of "2",
// "3", ... where neither its place nor its pieces meet anything and that no
// file at the top of meta is called.
std::vector<PiecePlan> plan_pieces(std::vector<MetaPlace>& places, const std::vector<std::uint64_t>& sizes,
                                   std::uint64_t limit);

// Progress of a run of piece work over `total` bytes, reported as `step`.
class PieceProgress {
public:
    PieceProgress(Reporter& reporter, ProgressStep step, std::uint64_t total);
    // False once the user cancelled or a stop was asked for.
    bool add(const std::string& current, std::uint64_t bytes, bool force = false);
    bool stopped() const { return stopped_; }

private:
    Reporter& reporter_;
    ProgressStep step_;
    std::uint64_t total_, done_ = 0;
    double start_, last_ = -1;
    bool stopped_ = false;
};

// Writes the file `source` as the pieces of `plan` into `meta` at `place`,
// hashing each piece and the whole on the way. The pieces' manifest entries
// ("meta/<piece>") go to `listed`. False when cancelled (the pieces written
// are removed). Throws FileError naming the file: unreadable, changed size,
// a piece that cannot be written.
bool write_pieces(const std::string& source, const std::string& meta, const std::string& place,
                  const std::vector<std::uint64_t>& sizes, PieceProgress& progress, MediaPieces& written,
                  std::vector<ManifestEntry>& listed);

// The copy jobs of every file under `meta` but the pieces of `sets`, each to
// its place under `into`.
std::vector<CopyJob> jobs_without_pieces(const std::string& meta, const std::string& into,
                                         const std::vector<MediaPieces>& sets);

// Joins each file of `sets` from its pieces in `from` (a package's meta, or
// the import's own copy of it) into `into`: under a temporary name, checked
// against the whole file's recorded size and hash, and only then named
// "<into>/<place>". Each piece read is listed in `read` (when given) as if
// copied to "<into>/<piece>", for the check against the manifest. With
// `remove_pieces` the pieces are removed once their file is joined. False
// when cancelled (nothing half-joined is left). Throws FileError naming the
// piece or the file: a piece missing, of another size, or a whole that is not
// what was packed.
bool join_pieces(const std::string& from, const std::string& into, const std::vector<MediaPieces>& sets,
                 Reporter& reporter, CopiedFiles* read, bool remove_pieces);

// The files in pieces under `meta` read as joined: one line per file whose
// pieces are missing, of other sizes, or whose joined hash is not the
// recorded one; empty when all are whole.
std::vector<std::string> check_pieces(const std::string& meta, const std::vector<MediaPieces>& sets);

// The pieces as the package records them, of the package at `root`; none
// when its config.ini cannot be read (whoever reads it names that). Throws
// FileError for a section that is not in its format.
std::vector<MediaPieces> recorded_pieces(const std::string& root);

}  // namespace clip::transfer
