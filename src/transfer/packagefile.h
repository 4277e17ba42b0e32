#pragma once
// The package's own format: the names of its parts and its config.ini, the
// snapshot of the packing machine's settings plus the sections the pack adds
// about the media. Written once per pack, read once per import or check.
#include "core/filehash.h"
#include "core/reporter.h"
#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clip::transfer {

// The package's root holds the draft folder and these.
inline constexpr const char* kConfigName = "config.ini";
inline constexpr const char* kMetaName = "meta";
inline constexpr const char* kManifestName = "checksums.xxh128";
inline constexpr const char* kSizesName = "checksums.size";

// Files that do not sit at "meta/<name>", and those whose folder the joined
// list of meta_path_simp cannot carry: keys "path_<i>" (the original path,
// read untrimmed) and "place_<i>" (inside meta), i from 1.
inline constexpr const char* kMetaFilesSection = "meta_files";
// The media the draft named but the packing machine did not have
// ("1 = path", ...), and what the pack left out ("link_1", "not_file_1",
// "bad_name_1", ...).
inline constexpr const char* kMissingMediaSection = "missing_media";
// Media whose copy the user cancelled at the pack ("1 = path", ...): the
// package lacks them.
inline constexpr const char* kCancelledSection = "cancelled_media";

// Media files that travel as numbered pieces beside their place in meta,
// "<place>.001", "<place>.002", ... (piece_name), because the target holds no
// file that large: keys "place_<i>" (the whole file's place inside meta),
// "pieces_<i>" (each piece's bytes, comma-joined, in order) and "xxh128_<i>"
// (the whole file's XXH3-128, as xxh128sum prints it), i from 1.
inline constexpr const char* kPiecesSection = "meta_pieces";

// One media file in pieces, as the package records it.
struct MediaPieces {
    std::string place;                 // the whole file's, inside meta, "/"-separated
    std::vector<std::uint64_t> sizes;  // of each piece, in order
    Hash128 whole;                     // of the whole file
    std::uint64_t size() const;
};

// The name of the piece `index` (from 0) of `count` of the file at `place`:
// "<place>.001"; three digits, more where the count needs them.
std::string piece_name(const std::string& place, std::size_t index, std::size_t count);

// Where a media file goes inside a package's "meta" folder.
struct MetaPlace {
    std::string source;    // the file's path as the draft names it
    std::string relative;  // inside meta, "/"-separated: "C0001.MP4" or "2/C0001.MP4"
};

// The most a package's own small file (config.ini, the manifest) may hold.
inline constexpr std::size_t kPackageTextLimit = std::size_t(64) << 20;

// A small file of a package, read whole through the program's reader: never
// through a link, only a plain file (a named pipe or a device is refused, not
// waited on or read without end), and at most `limit` bytes. Throws FileError
// naming the file.
std::string read_package_text(const std::string& file, std::size_t limit = kPackageTextLimit);

// Every link in the package at `root` under its parts `parts` (top-level
// names: the draft folder, "meta", "config.ini"), a part itself included,
// as full paths; none is followed. A package holds no link. Throws FileError
// for a folder that cannot be read.
std::vector<std::string> links_in_package(const std::string& root, const std::vector<std::string>& parts);

// A package's config.ini as read once.
class PackageFile {
public:
    // Reads "<root>/config.ini". Throws FileError: missing, unreadable, a
    // link, not a settings text.
    static PackageFile read(const std::string& root);

    const std::string& path() const { return path_; }
    const Settings& settings() const { return doc_; }

    // The [meta_files] record, checked: each place lies inside the media
    // folder (relative, no drive, no "." or ".." part). Throws FileError.
    std::vector<MetaPlace> moved_files() const;
    // The media recorded as missing on the packing machine.
    std::vector<std::string> missing() const;
    // Every media or font entry recorded as not packed: the missing ones and
    // those left out (a link, not a file, a name that leads nowhere).
    std::vector<std::string> left_out() const;
    // The media whose copy was cancelled at the pack.
    std::vector<std::string> cancelled() const;
    // The media files that travel in pieces, checked: each place inside the
    // media folder, at least one piece, none empty, a hash of 32 hex digits.
    // Throws FileError.
    std::vector<MediaPieces> pieces() const;
    // The media files list (meta_path) as the pack saved it: the files it
    // packed, each at "meta/<its name>" unless moved_files() places it
    // elsewhere. The pieces of a path that the joined list splits apart are
    // not in it (that file is in moved_files()). Empty when the key is missing.
    std::vector<std::string> media_files() const;

private:
    std::vector<std::string> numbered(const char* section, const std::string& prefix = {}) const;

    std::string path_;
    Settings doc_;
};

// The package's config.ini: the snapshot plus, when some file does not sit
// at "meta/<name>", the section that says where it went, the section that
// names what the pack left out, the one that names cancelled copies, and the
// one that records the files in pieces.
std::string package_config_text(Settings doc, const std::vector<MetaPlace>& places,
                                const std::vector<Skipped>& left_out, const std::vector<std::string>& fonts,
                                const std::vector<std::string>& cancelled = {},
                                const std::vector<MediaPieces>& pieces = {});

// Writes the package's config.ini into the package being built at `pkg`,
// left to the flush of the whole package. Throws OperationError for `draft`.
void write_package_config(const std::string& draft, const std::string& pkg, const std::string& text);

}  // namespace clip::transfer
