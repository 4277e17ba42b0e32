#pragma once
// A zip package larger than the target holds travels as byte-split volumes
// of one archive, "<package>.zip.001", ".002", ...: joined with cat (or
// copy /b) they are the archive, and 7-Zip opens the first. Written at the
// offsets libzip asks for, read back as one archive.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace clip::transfer {

// "<archive>.001" for the index 0: three digits, more past 999.
std::string volume_name(const std::string& archive, std::size_t index);
// A first volume: a name ending in ".zip.001", in any letter case.
bool is_first_volume(const std::string& path);

// The volumes of the set that `first` begins, in order: each next number
// while there is one. Throws FileError naming the volume: one that is no
// plain file (a link, a folder), one missing before a later one, or one
// other than the last whose size is not the first's (each was cut at the
// same size).
std::vector<std::string> volume_set(const std::string& first);

// True for a first volume whose set volume_set refuses: a package meant to
// be one that a scan must not pass over in silence.
bool volume_set_broken(const std::string& first);

// A read-only, seekable libzip source over the volumes as one stream, each
// read through the program's one reader (plain files only, no links). Null
// with `error` set when it cannot be made.
zip_source_t* volume_source(const std::vector<std::string>& volumes, zip_error_t* error);

// One output written at offsets: the file `path` itself, or with `volume`
// bytes per volume the files "<path>.001", ... (volume_name), each made when
// first written to. Used by one thread at a time.
class VolumeWriter {
public:
    VolumeWriter(std::string path, std::uint64_t volume);
    ~VolumeWriter();
    VolumeWriter(const VolumeWriter&) = delete;
    VolumeWriter& operator=(const VolumeWriter&) = delete;

    // Makes the first file, which must not exist yet (EEXIST).
    bool create(std::error_code& ec);
    bool write_at(const char* data, std::size_t size, std::uint64_t offset, std::error_code& ec);
    // Starts writing what the open files hold to the disk, without waiting.
    void start_writeback();
    void close();
    // Closes and removes every file made.
    void remove();
    // The files made, in order.
    std::vector<std::string> files() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace clip::transfer
