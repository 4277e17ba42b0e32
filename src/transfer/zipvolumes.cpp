/*
 * Presents a set of numbered volumes to libzip as one seekable byte stream, and writes one output
 * as such a set. For reading, volume_set lists and checks the volumes, volume_source turns their
 * sizes into start offsets, and volume_cb answers libzip's commands from them, finding the volume
 * that holds the current position. VolumeWriter goes the other way, from an offset to a volume, by
 * plain division because volumes are cut at one size. Both directions take their names from
 * volume_name.
 */
#include "transfer/zipvolumes.h"

#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/filereader.h"
#include "core/paths.h"
#include "core/platform/files.h"
#include "core/u8path.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <list>

namespace fs = std::filesystem;

namespace clip::transfer {

std::string volume_name(const std::string& archive, std::size_t index)
{
    // Numbers start at 1: index 0 gives "001", 41 gives "042", and 999 gives "1000", which needs
    // no padding.
    std::string number = std::to_string(index + 1);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return archive + "." + number;
}

bool is_first_volume(const std::string& path)
{
    // Without this check the subtraction below would wrap around for a short path.
    if (path.size() < 8) return false;
    std::string tail = path.substr(path.size() - 8);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".zip.001";
}

std::vector<std::string> volume_set(const std::string& first)
{
    // Drops the four characters of ".001", so `first` must end in such a number; the letter case
    // of the rest is kept.
    const std::string archive = first.substr(0, first.size() - 4);
    std::vector<std::string> out;
    std::uint64_t first_size = 0, last_size = 0;
    for (std::size_t i = 0;; ++i) {
        const std::string v = volume_name(archive, i);
        std::error_code ec;
        // Looks at a link itself, not its target, so a dangling link is refused below instead of
        // passing for the end of the set.
        const fs::file_status st = fs::symlink_status(to_path(v), ec);
        if (!fs::exists(st)) {
            // A gap is a lost volume, not the end: the archive would be read short.
            for (std::size_t k = i + 1; k < i + 4; ++k)
                if (fs::exists(fs::symlink_status(to_path(volume_name(archive, k)), ec)))
                    throw FileError(v, "分卷缺失（其后还有 " + last_component(volume_name(archive, k)) + "），无法读取压缩包");
            break;
        }
        if (!fs::is_regular_file(st)) throw FileError(v, "分卷不是普通文件（链接或文件夹），不会读取");
        const std::uint64_t size = fs::file_size(to_path(v), ec);
        if (ec) throw FileError(v, "无法读取分卷：" + system_error_text(ec));
        // The check runs one volume late, since only a following volume proves that the previous
        // one was not the last. Sizes 100, 100, 40 pass; 100, 40, 100 throw at the third volume
        // and name the second.
        if (i == 0) first_size = size;
        else if (last_size != first_size)
            throw FileError(out.back(), "分卷大小为 " + std::to_string(last_size) + " 字节，与第一卷的 " +
                                            std::to_string(first_size) + " 字节不同，分卷可能已损坏或不完整");
        last_size = size;
        out.push_back(v);
    }
    if (out.size() > 1 && last_size > first_size)
        throw FileError(out.back(), "最后一个分卷比第一卷还大，分卷可能已损坏");
    return out;
}

bool volume_set_broken(const std::string& first)
{
    if (!is_first_volume(first)) return false;
    try {
        volume_set(first);
        return false;
    } catch (const FileError&) {
        return true;
    }
}

namespace {

// The volumes as one stream of bytes; one volume open at a time.
struct VolumeSource {
    std::vector<std::string> paths;
    // One entry more than `paths`: sizes 100, 100, 40 give 0, 100, 200, 240.
    std::vector<std::uint64_t> starts;  // of each volume in the stream, and the end
    std::uint64_t pos = 0;
    FileReader file;
    // The largest value means that no volume is open.
    std::size_t open_index = std::size_t(-1);
    zip_error_t error{};

    VolumeSource() { zip_error_init(&error); }
    ~VolumeSource() { zip_error_fini(&error); }
    VolumeSource(const VolumeSource&) = delete;
    VolumeSource& operator=(const VolumeSource&) = delete;

    std::uint64_t size() const { return starts.back(); }

    zip_int64_t fail(int zip_code, int system_code = 0)
    {
        zip_error_set(&error, zip_code, system_code);
        return -1;
    }

    // Crosses volume ends until `len` bytes are read, so a shorter count, or 0, means the end of
    // the stream.
    zip_int64_t read(char* out, zip_uint64_t len)
    {
        zip_uint64_t done = 0;
        while (done < len && pos < size()) {
            // The last start not above `pos`: with starts 0, 100, 200, 240, position 100 belongs
            // to volume 1. As `pos` is below the size, starts[v + 1] exists.
            const auto at = std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1;
            const std::size_t v = std::size_t(at);
            if (v != open_index) {
                file.close();
                // Cleared before the open, so that after a failure the index doesn't claim a
                // volume that is closed.
                open_index = std::size_t(-1);
                if (file.open(paths[v], true, Links::Refuse)) return fail(ZIP_ER_OPEN, EIO);
                open_index = v;
            }
            const std::uint64_t in_volume = starts[v + 1] - pos;
            const std::size_t want = std::size_t(std::min<std::uint64_t>(std::min<std::uint64_t>(len - done, in_volume), 1u << 30));
            std::error_code ec;
            const std::size_t n = file.read_at(out + done, want, pos - starts[v], ec);
            if (ec) return fail(ZIP_ER_READ, EIO);
            if (n == 0) return fail(ZIP_ER_READ, EIO);  // shorter than when it was listed
            done += n;
            pos += n;
        }
        return zip_int64_t(done);
    }
};

zip_int64_t volume_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto& s = *static_cast<VolumeSource*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    // Only rewinds; a volume is opened by the first read that needs it.
    case ZIP_SOURCE_OPEN:
        s.pos = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return s.read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE:
        s.file.close();
        s.open_index = std::size_t(-1);
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        if (len < sizeof(zip_stat_t)) return s.fail(ZIP_ER_INVAL);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = s.size();
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
        // libzip checks the target against the size and records a bad one in `error` itself, so -1
        // is returned without fail().
        const zip_int64_t at = zip_source_seek_compute_offset(s.pos, s.size(), data, len, &s.error);
        if (at < 0) return -1;
        s.pos = zip_uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(s.pos);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, len);
    // Ends the life of the object made in volume_source; nothing may use `s` after this.
    case ZIP_SOURCE_FREE:
        delete &s;
        return 0;
    default:
        return s.fail(ZIP_ER_OPNOTSUPP);
    }
}

}  // namespace

zip_source_t* volume_source(const std::vector<std::string>& volumes, zip_error_t* error)
{
    auto* s = new VolumeSource;
    s->paths = volumes;
    s->starts.push_back(0);
    for (const auto& v : volumes) {
        std::error_code ec;
        const std::uint64_t n = fs::file_size(to_path(v), ec);
        if (ec) {
            delete s;
            zip_error_set(error, ZIP_ER_OPEN, ec.value());
            return nullptr;
        }
        s->starts.push_back(s->starts.back() + n);
    }
    // On success libzip owns `s` and releases it through ZIP_SOURCE_FREE; on failure it is still
    // ours to delete.
    zip_source_t* src = zip_source_function_create(volume_cb, s, error);
    if (!src) delete s;
    return src;
}

// The files being written, with a few kept open: libzip goes back only to
// complete the header of the entry it is writing, so the open ones are
// nearly always the ones written to.
struct VolumeWriter::State {
    std::string path;
    std::uint64_t volume = 0;
    // Position i holds name(i). The length tells fd_for whether a file is to be created or
    // reopened, and remove() deletes just these.
    std::vector<std::string> made;
    struct Open {
        std::size_t index;
        int fd;
    };
    std::list<Open> open;  // most recently used first
    static constexpr std::size_t kKeepOpen = 8;

    std::string name(std::size_t i) const { return volume ? volume_name(path, i) : path; }

    // Returns the descriptor for file `i`, moved to the front of the list. A later call may close
    // it, so it should be used at once and not stored.
    int fd_for(std::size_t i, std::error_code& ec)
    {
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (it->index != i) continue;
            open.splice(open.begin(), open, it);
            return it->fd;
        }
        int fd;
        if (i < made.size()) {
            fd = platform::open_for_writing(name(i), ec);
        } else {
            // Volumes are made in order: one skipped would leave a gap.
            while (made.size() < i) {
                // With one file made and `i` at 3, this creates the second and third empty, and
                // the fourth follows below. Each is recorded at once, so remove() finds them even
                // if a later one fails.
                const int gap = platform::create_new_file(name(made.size()), ec);
                if (gap < 0) return -1;
                platform::close_file(gap);
                made.push_back(name(made.size()));
            }
            fd = platform::create_new_file(name(i), ec);
            if (fd >= 0) made.push_back(name(i));
        }
        if (fd < 0) return -1;
        open.push_front({i, fd});
        // Drops the least recently used file, never the one just added; a later write to it
        // reopens it by name.
        if (open.size() > kKeepOpen) {
            platform::close_file(open.back().fd);
            open.pop_back();
        }
        return fd;
    }
};

VolumeWriter::VolumeWriter(std::string path, std::uint64_t volume) : s_(std::make_unique<State>())
{
    s_->path = std::move(path);
    s_->volume = volume;
}

// Closes only: the files stay on the disk unless remove() was called.
VolumeWriter::~VolumeWriter() { close(); }

bool VolumeWriter::create(std::error_code& ec) { return s_->fd_for(0, ec) >= 0; }

// Splits the data at volume ends. With volumes of 100 bytes, 120 bytes at offset 250 become 50
// bytes at 50 in index 2 and 70 at 0 in index 3. Pieces written before a failure stay.
bool VolumeWriter::write_at(const char* data, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    while (size > 0) {
        const std::size_t index = s_->volume ? std::size_t(offset / s_->volume) : 0;
        const std::uint64_t at = s_->volume ? offset % s_->volume : offset;
        const std::size_t n = s_->volume ? std::size_t(std::min<std::uint64_t>(size, s_->volume - at)) : size;
        const int fd = s_->fd_for(index, ec);
        if (fd < 0 || !platform::write_all_at(fd, data, n, at, ec)) return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

void VolumeWriter::start_writeback()
{
    for (const auto& o : s_->open) platform::start_file_writeback(o.fd);
}

void VolumeWriter::close()
{
    for (const auto& o : s_->open) platform::close_file(o.fd);
    // Emptying the list keeps a second close, such as the destructor's, from closing the same
    // descriptors again.
    s_->open.clear();
}

void VolumeWriter::remove()
{
    close();
    for (const auto& f : s_->made) platform::remove_file(f);
    // Once forgotten, the names are created anew by a later write, not reopened.
    s_->made.clear();
}

std::vector<std::string> VolumeWriter::files() const { return s_->made; }

}  // namespace clip::transfer
