#pragma once
#include "core/fileerror.h"
#include "core/leftout.h"
#include "core/reporter.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace clip::transfer {

// Writes the contents of `folder` (not the folder itself) as a Deflate zip at
// `archive`, under a temporary name renamed when complete. False when the user
// cancelled through the progress report (no archive is left). Throws FileError
// (the file involved and what went wrong) on failure.
// Holds regular files and folders only: links are never followed and, like
// devices, pipes and sockets, left out and named in `left_out` when given.
bool write_zip(const std::string& folder, const std::string& archive, Reporter& reporter,
               LeftOut* left_out = nullptr);

struct ZipEntry;

// An archive gathered from several places, written without first copying
// them into one folder. Entries keep the order they are added in; the folders
// above an entry's name are added before it when no entry made them.
class ZipPlan {
public:
    ZipPlan();
    ~ZipPlan();
    ZipPlan(const ZipPlan&) = delete;
    ZipPlan& operator=(const ZipPlan&) = delete;

    // `folder` and all below it as "<name>/...", under the rules of write_zip.
    // Throws FileError when the folder cannot be read.
    void add_tree(const std::string& name, const std::string& folder, LeftOut* left_out);
    // One file as `name`. A link in its place is left out (named in `left_out`),
    // as is anything that is no file; a file that is gone throws FileError.
    void add_file(const std::string& name, const std::string& path, LeftOut* left_out);
    // A file made of `text`, placed at `position` among the entries (the number
    // of entries there were when the position was taken).
    void add_text(const std::string& name, std::string text, std::size_t position);
    // Ends the archive with its manifest (checksums.size, checksums.xxh128 at
    // the root): the size and XXH3-128 hash of every file entry, taken as the
    // writer reads the data for the archive (nothing is read twice).
    void add_manifest() { manifest_ = true; }
    std::size_t size() const;

    // Writes the archive as write_zip does; `source` is what a question about
    // replacing an existing archive names. False when the user cancelled.
    bool write(const std::string& archive, const std::string& source, Reporter& reporter);

    // An archive of `limit` bytes or more is written as volumes, each under
    // it: "<archive>.001", ... (zipvolumes.h); 0 for one file however large.
    void set_volume_limit(std::uint64_t limit) { limit_ = limit; }
    // What write() gave its name: the archive, or its first volume.
    const std::string& written() const { return written_; }

private:
    void add_parents(const std::string& name, std::size_t position);
    std::vector<ZipEntry> entries_;
    std::deque<std::string> texts_;
    std::vector<std::string> dirs_;  // folder entries made so far
    bool manifest_ = false;
    std::uint64_t limit_ = 0;
    std::string written_;
};

// Of a type that is compressed already (video, pictures, sound, archives), by its extension.
bool already_compressed(const std::string& file_name);

// Deflate level used for an entry: fast for already-compressed media, the
// library default otherwise.
int zip_level_for(const std::string& file_name);

}  // namespace clip::transfer
