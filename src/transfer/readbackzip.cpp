// The zip form's read-back: libzip reads the archive through the disk reader,
// so that every byte comes from the disk; each entry's data is checked
// against its CRC-32 (libzip does so at the entry's end) and the manifest
// the archive holds.
#include "transfer/readback.h"

#include "core/errortext.h"
#include "core/filehash.h"
#include "core/platform/diskread.h"
#include "transfer/manifest.h"
#include "transfer/packagefile.h"
#include "transfer/ziperror.h"

#include <zip.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace clip::transfer {

namespace {

// What libzip's callback works on: the open file, the read position and the last error. It belongs
// to read_back_zip() and must outlive the archive opened on it.
struct Source {
    platform::DiskFile file;
    std::uint64_t at = 0;
    zip_error_t error{};
};

// Answers libzip's requests for a read-only, seekable source. A failing command stores its error
// in the state and returns -1; libzip then fetches it with ZIP_SOURCE_ERROR.
zip_int64_t source_call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    Source& s = *static_cast<Source*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: s.at = 0; return 0;
    case ZIP_SOURCE_READ: {
        std::error_code ec;
        const std::size_t n = s.file.read_at(static_cast<char*>(data), std::size_t(len), s.at, ec);
        if (ec) {
            zip_error_set(&s.error, ZIP_ER_READ, ec.value());
            return -1;
        }
        // Moves by what was really read, which may be less than `len`; 0 tells libzip that the
        // data has ended.
        s.at += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s.file.size();
        // libzip trusts just the fields flagged in `valid`, so the size needs its flag.
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, len);
    // Nothing to release: the state is a local of read_back_zip().
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SEEK: {
        // Works out the target from the start, the position or the end, and refuses one outside
        // the file. In a file of 1000 bytes, 22 back from the end gives 978.
        const zip_int64_t to = zip_source_seek_compute_offset(s.at, s.file.size(), data, len, &s.error);
        if (to < 0) return -1;
        s.at = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL: return zip_int64_t(s.at);
    case ZIP_SOURCE_SUPPORTS:
        // libzip needs seeking to reach the directory at the archive's end; the list of commands
        // is closed by -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}


}  // namespace

bool read_back_zip(const std::string& archive, Reporter& reporter)
{
    Source source;
    zip_error_init(&source.error);
    std::error_code ec;
    if (!source.file.open(archive, ec)) throw FileError(archive, "无法读回：" + system_error_text(ec));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(source_call, &source, &error);
    // ZIP_CHECKCONS makes libzip compare the entries' local headers with the directory while
    // opening, so damage there shows up before any data is read.
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!za) {
        const int code = zip_error_code_zip(&error);
        // A failed open leaves the source with the caller, while a successful one hands it to
        // `za`. The code is taken out above, before the error is cleaned up.
        if (src) zip_source_free(src);
        zip_error_fini(&error);
        throw_read_back_failure(archive, {{archive, "读回的压缩文件无法打开（" + zip_error_text(code) + "）"}});
    }
    zip_error_fini(&error);
    // Closes the archive on each way out, exceptions included. Being declared after `source`, it
    // is destroyed first, so the callback still finds its state while libzip closes.
    struct Closer {
        zip_t* za;
        ~Closer() { zip_discard(za); }
    } closer{za};

    const zip_int64_t count = zip_get_num_entries(za, 0);
    // The uncompressed sizes are summed, as `done` counts the bytes that come out of zip_fread.
    std::uint64_t total = 0, done = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0) total += st.size;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> problems;
    std::map<std::string, Hash128> hashes;
    std::string manifest;
    std::vector<char> buf(std::size_t(1) << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        // An entry whose name cannot be had is shown by its index, such as "#3".
        std::string name = raw ? std::string(raw) : std::string("#");
        if (!raw) name += std::to_string(i);
        // Folder entries end in "/" and hold no data to check.
        if (!name.empty() && name.back() == '/') continue;
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!f) {
            // Noted and passed over, so that the other entries are still read and one error names
            // all the bad ones.
            problems.emplace_back(archive + "/" + name, "读回时无法打开条目（" + zip_error_text(zip_get_error(za)) + "）");
            continue;
        }
        Hasher128 hasher;
        zip_int64_t n = 0;
        while ((n = zip_fread(f, buf.data(), buf.size())) > 0) {
            hasher.update(buf.data(), std::size_t(n));
            // Kept while it passes by, as the manifest may stand anywhere in the archive; the
            // comparison waits until all entries are hashed.
            if (name == kManifestName) manifest.append(buf.data(), std::size_t(n));
            done += std::uint64_t(n);
            CopyProgress p;
            p.current = archive + "/" + name;
            p.bytes_done = done;
            p.bytes_total = total;
            p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            p.step = ProgressStep::ReadBack;
            if (!reporter.progress(p)) {
                // The entry is closed by hand here; `closer` takes care of the archive. A cancel
                // returns false even if problems were already found.
                zip_fclose(f);
                return false;
            }
        }
        // The CRC-32 is checked as the entry's last bytes are read.
        if (n < 0) problems.emplace_back(archive + "/" + name, "读回的数据有误（" + zip_error_text(zip_file_get_error(f)) + "）");
        else hashes[name] = hasher.digest();
        // Comes after the error text is taken, since that text is read from `f`.
        zip_fclose(f);
    }
    for (const auto& [path, hex] : manifest_fields(manifest)) {
        const auto got = hashes.find(path);
        // An entry that failed to open or to read has no hash here, so it is not reported a second
        // time.
        if (got != hashes.end() && got->second.hex() != hex)
            problems.emplace_back(archive + "/" + path, "读回的内容与写入的不同（应为 XXH3-128 " + hex + "，读回 " + got->second.hex() + "）");
    }
    if (!problems.empty()) throw_read_back_failure(archive, problems);
    return true;
}

}  // namespace clip::transfer
