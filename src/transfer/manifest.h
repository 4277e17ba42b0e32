#pragma once
// A package's list of its own files, so that the receiving side can tell a
// whole package from a damaged one. Two files at the package's root:
//   checksums.xxh128  "<32 hex digits>  <path>" per file, as `xxh128sum` writes
//                     and `xxh128sum -c` reads it;
//   checksums.size    "<bytes>  <path>" per file; itself listed in the first.
// Paths are relative to the package's root with "/".
#include "core/filehash.h"
#include "core/shellcopy.h"
#include "transfer/packagefile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clip::transfer {

struct ManifestEntry {
    std::string path;  // relative, "/"-separated
    std::uint64_t size = 0;
    Hash128 hash;
};

// Collects entries from wherever the data is read (a copy, a zip writer) and
// gives the two files' texts. Entries may come in any order and from any thread
// that holds no other builder's lock; the texts list them sorted by path.
class ManifestBuilder {
public:
    void add(ManifestEntry entry);
    // (file name, text) for the sizes file, then for the manifest, which
    // also lists the sizes file. Throws FileError for a path no line can hold.
    std::vector<std::pair<std::string, std::string>> files() const;

private:
    std::vector<ManifestEntry> entries_;
};

// Size and hash of each file, read on several threads; `relative` names the
// files under `root`. Throws FileError for a file that cannot be read.
std::vector<ManifestEntry> hash_files(const std::string& root, const std::vector<std::string>& relative);

// Every regular file under `root` (links left out, and the manifest's own
// files at the top unless `skip_manifest` is false), relative with "/", sorted.
std::vector<std::string> files_under(const std::string& root, bool skip_manifest = true);

// Each listed path with its field (hash or size) from a manifest's or size
// list's text of "<field>  <path>" lines; a line without that gap is passed
// over, as the read-back of a package just written needs no more.
std::map<std::string, std::string> manifest_fields(const std::string& text);

// Writes the manifest of every file under `root` into `root`. The files of
// `known` (relative to `root`, "/"-separated: hashed as they were written)
// are taken as they are; only the others are read. The files get no flush
// of their own: `root` is flushed as a whole before it is published. Throws
// FileError.
void write_manifest(const std::string& root, std::vector<ManifestEntry> known = {});

// Bench hook: with false, packs are written without a manifest and imports
// skip the check, to measure what both cost. Affects the whole process.
void set_manifest_used(bool used);
bool manifest_used();

// True when `name` (any letter case) is one of the manifest's file names.
bool is_manifest_name(const std::string& name);

struct PackageCheck {
    bool has_manifest = false;
    // One line per damaged file: the file, what the manifest expected and what
    // was found; empty when the package is whole.
    std::vector<std::string> problems;
    // What the manifest lists, by path: the hash, and the size where the
    // sizes file gives it.
    std::map<std::string, std::pair<std::optional<std::uint64_t>, Hash128>> listed;
    // Media whose copy was cancelled at the pack, as the package records
    // them: the package is incomplete without them (set by verify_package).
    std::vector<std::string> cancelled;
    // Listed paths found on the disk only in another Unicode form (a package
    // re-zipped on a Mac holds decomposed names): listed path -> the path there.
    std::map<std::string, std::string> found_as;
};

// The listed path that `path` (relative, as found on the disk) stands for.
std::string listed_path(const PackageCheck& check, const std::string& path);

// Checks the package at `root` against its manifest: every listed file present
// with its size and hash, and no file beside them under the entries that the
// manifest lists at the top, nor under `also` (top-level names the reader will
// use: the draft folder, "meta", "config.ini"). Throws FileError when the
// manifest itself cannot be read or is not in its format.
PackageCheck check_package(const std::string& root, const std::vector<std::string>& also = {});

// The files a copy into `folder` wrote (CopiedFiles), as entries relative to
// `folder` with "/", each behind `prefix` ("Trip/" for a draft's files).
std::vector<ManifestEntry> copied_entries(std::vector<CopiedFiles::File> files, const std::string& folder,
                                          const std::string& prefix = {});

// The copies of a package's files (`copied`, relative to the package's root)
// against what `check` found listed: one line per file whose size or hash
// differs, or that the manifest does not list, named under `root`.
std::vector<std::string> check_copies(const PackageCheck& check, const std::string& root,
                                      const std::vector<ManifestEntry>& copied);

}  // namespace clip::transfer
