#include "transfer/ziparchive.h"
#include "transfer/ziperror.h"

#include "core/durable.h"
#include "core/filehash.h"
#include "core/errortext.h"
#include "core/platform.h"
#include "core/platform/files.h"
#include "core/tempname.h"
#include "core/u8path.h"
#include "transfer/deflatepipeline.h"
#include "transfer/manifest.h"
#include "transfer/zipoutput.h"
#include "transfer/zipvolumes.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace clip::transfer {

bool already_compressed(const std::string& file_name)
{
    static const std::set<std::string, std::less<>> fast = {
        "mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv", "flv", "3gp", "ts", "mts", "m2ts", "mpg", "mpeg",
        "jpg", "jpeg", "png", "webp", "gif", "heic", "heif", "avif",
        "mp3", "aac", "m4a", "flac", "ogg", "opus", "wma",
        "zip", "7z", "rar", "gz", "bz2", "xz"};
    // The folder part goes first, so a dot in a folder name is not taken for an extension:
    // "a.mp4/readme" gives false. "clip.MP4" becomes "mp4" and gives true, and a name ending in a
    // dot gives false.
    std::string_view name = file_name;
    auto sep = name.find_last_of("/\\");
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return fast.count(ext) != 0;
}

int zip_level_for(const std::string& file_name)
{
    // Media and archives are already compressed: deflating them hard only burns time.
    return already_compressed(file_name) ? 1 : Z_DEFAULT_COMPRESSION;
}

namespace {

// What the scan needs to know of one file-system entry.
struct Node {
    bool dir = false, file = false;
    bool link = false;  // a symbolic link or reparse point: never followed, never archived
    bool gone = false;  // vanished since the listing
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    unsigned mode = 0;
    std::pair<std::uint64_t, std::uint64_t> id{};  // volume and file: the loop check
};

// Empty when it worked or the entry is gone, else the cause. `follow`: the
// top folder is taken as given; below it no link is followed.
std::string node_info(const std::string& path, Node& n, bool follow)
{
    platform::EntryStatus st;
    std::error_code ec;
    if (!platform::entry_status(path, follow, st, ec)) {
        // A vanished entry also returns an empty cause, so a caller has to look at `gone` or at
        // the type flags before it uses the rest of the node.
        n.gone = ec == std::errc::no_such_file_or_directory;
        return n.gone ? std::string() : system_error_text(ec);
    }
    n.link = st.link;
    n.dir = st.folder;
    n.file = st.file;
    n.size = st.size;
    n.mtime = st.mtime;
    n.mode = st.mode;
    n.id = st.id;
    return {};
}

using Ancestors = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Walks depth first and puts a folder's own entry ahead of its contents. `prefix` is the name
// inside the archive and is empty or ends in "/"; `ancestors` holds the ids of the folders from
// the top down to this one.
void scan(const std::string& dir, const std::string& prefix, std::vector<ZipEntry>& out, Ancestors& ancestors,
          LeftOut* left_out)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(to_path(dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(from_path(it->path().filename()));
    // An error part way through the listing also ends here, so a partly read folder fails the run
    // instead of giving an archive that lacks files.
    if (ec) throw FileError(dir, "无法读取文件夹：" + system_error_text(ec));
    // Sorting makes the entry order independent of the order in which the file system lists names.
    std::sort(names.begin(), names.end());

    for (const auto& n : names) {
        std::string full = dir;
        if (full.empty() || (full.back() != '/' && full.back() != platform::kSeparator)) full += platform::kSeparator;
        full += n;
        Node node;
        if (std::string cause = node_info(full, node, false); !cause.empty()) throw FileError(full, "无法读取：" + cause);
        // A file deleted between the listing and this look is passed over without an error.
        if (node.gone) continue;
        if (node.link) {
            // A link could lead out of the folder (the home folder, a loop): never followed.
            if (left_out) left_out->add(SkipKind::Link, full);
            continue;
        }
        ZipEntry e;
        e.path = full;
        e.mtime = node.mtime;
        e.mode = node.mode;
        if (node.dir) {
            // The search covers the current chain of parents and not all folders seen, so a folder
            // id met again in another branch is no error. Without it a folder that leads back to
            // its parent would recurse without end.
            if (std::find(ancestors.begin(), ancestors.end(), node.id) != ancestors.end())
                throw FileError(full, "文件夹指向它自己的上级，无法打包");
            e.dir = true;
            e.name = prefix + n + "/";
            // Copied before the entry is moved into `out`, since the recursion still needs the
            // name as its prefix.
            std::string sub = e.name;
            out.push_back(std::move(e));
            ancestors.push_back(node.id);
            scan(full, sub, out, ancestors, left_out);
            ancestors.pop_back();
        } else if (node.file) {
            e.name = prefix + n;
            e.size = node.size;
            e.media = already_compressed(n);
            e.level = e.media ? 1 : Z_DEFAULT_COMPRESSION;
            out.push_back(std::move(e));
        } else if (left_out) {
            left_out->add(SkipKind::NotAFile, full);
        }
    }
}

// Declared ahead because FileSource points back to the writer that is defined after it.
struct Writer;

// The archive's manifest, its last two entries: the file entries' sizes and
// hashes arrive as the writer reads their data, and the texts are made when
// libzip comes to them, after every file.
struct ManifestState {
    ManifestBuilder builder;
    std::size_t expected = 0, added = 0;  // file entries to hash, and hashed
    std::vector<std::pair<std::string, std::string>> files;  // (name, text) once made
    // libzip asks for a text's size before the hashes exist, so plan_manifest measures the lengths
    // beforehand with placeholder hashes.
    std::vector<std::size_t> lengths;  // the texts' lengths, known before the hashes (fixed width)
    std::time_t mtime = std::time(nullptr);
    bool refused = false;  // libzip came to it before every file was hashed

    // False when a file's hash is missing (the writer did not read it whole).
    bool make()
    {
        // Both manifest entries share one state: the first to be opened makes the two texts and
        // the second finds them ready.
        if (!files.empty()) return true;
        if (added != expected) return false;
        files = builder.files();
        // The real texts have to be as long as the sizes already given out through
        // ZIP_SOURCE_STAT, or the archive's record of them would not fit the data.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (i >= lengths.size() || files[i].second.size() != lengths[i]) return false;
        return true;
    }
};

// A libzip source giving one of the manifest's texts.
struct ManifestSource {
    ManifestState* state = nullptr;
    std::size_t which = 0;
    std::size_t pos = 0;
    zip_error_t error{};

    ManifestSource() { zip_error_init(&error); }
    ~ManifestSource() { zip_error_fini(&error); }
    // libzip keeps the address of this object as its callback argument, and `error` must be
    // released once, so copying is ruled out.
    ManifestSource(const ManifestSource&) = delete;
    ManifestSource& operator=(const ManifestSource&) = delete;
};

zip_int64_t manifest_source_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* ms = static_cast<ManifestSource*>(ud);
    ManifestState& m = *ms->state;
    switch (cmd) {
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&ms->error, data, len);
    // Nothing is released here: write_entries owns the object and keeps it until the archive is
    // closed or discarded.
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends with -1. It names no seek or tell, so libzip reads the source straight
        // through.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN:
        if (!m.make()) {
            m.refused = true;
            zip_error_set(&ms->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        ms->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const std::string& text = m.files[ms->which].second;
        // Cut to what is left of the text. At its end this gives 0, which libzip takes as the end
        // of the data.
        const std::size_t n = std::size_t(std::min<zip_uint64_t>(len, text.size() - ms->pos));
        std::memcpy(data, text.data() + ms->pos, n);
        ms->pos += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        if (len < sizeof(zip_stat_t)) {
            zip_error_set(&ms->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = m.lengths[ms->which];
        st->mtime = m.mtime;
        return sizeof(zip_stat_t);
    }
    default:
        zip_error_set(&ms->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A libzip source handing over one file's already deflated data, so that the
// library copies it into the archive as it is.
struct FileSource {
    Writer* w = nullptr;
    std::size_t entry = 0;
    std::size_t ordinal = 0;  // position among the files; libzip must read them in order
    std::size_t job = 0;
    const DeflatedPiece* cur = nullptr;
    std::size_t pos = 0;
    std::size_t hashed = 0;  // raw bytes of `cur` given to the manifest's hash
    uLong crc = 0;
    // Set when the last piece has been handed over. From then on the CRC may be reported, and the
    // manifest entry is not added again.
    bool complete = false;
    zip_error_t error{};

    FileSource() { zip_error_init(&error); }
    ~FileSource() { zip_error_fini(&error); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
};

struct Writer {
    Writer(const std::vector<ZipEntry>& e, const std::vector<DeflateJob>& j, DeflatePipeline& p, Reporter& r, std::uint64_t t)
        : entries(e), jobs(j), pipeline(p), reporter(r), total(t) {}

    const std::vector<ZipEntry>& entries;
    const std::vector<DeflateJob>& jobs;
    DeflatePipeline& pipeline;
    Reporter& reporter;
    std::uint64_t total = 0, done = 0;
    // The ordinal of the file that libzip has to open next.
    std::size_t next_ordinal = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last_report = start;
    bool cancelled = false;
    // The file and cause noted by a callback, kept because libzip passes on no more than an error
    // code. write_entries turns them into the FileError.
    std::string fail_path, fail_cause;
    std::exception_ptr thrown;  // from the reporter, carried across the C library
    ManifestState* manifest = nullptr;
    Hasher128 hash;  // of the file being written, when there is a manifest

    bool report(const std::string& current)
    {
        CopyProgress p;
        p.step = ProgressStep::Archive;
        p.current = current;
        p.bytes_done = done;
        p.bytes_total = total;
        last_report = std::chrono::steady_clock::now();
        p.seconds = std::chrono::duration<double>(last_report - start).count();
        // Once set, `cancelled` stays set: a later report that the reporter accepts still returns
        // false.
        if (!reporter.progress(p)) cancelled = true;
        return !cancelled;
    }

    bool tick(const std::string& current)
    {
        // A stop request is cheap to ask and must not wait for the next report:
        // stored pieces go by faster than reports are made.
        if (reporter.stop_requested()) {
            cancelled = true;
            return false;
        }
        // Progress goes out at most about four times a second from here, while the stop request
        // above is asked at each call.
        if (std::chrono::steady_clock::now() - last_report < std::chrono::milliseconds(250)) return true;
        return report(current);
    }
};

zip_int64_t open_file_source(FileSource& s, Writer& w, const ZipEntry& e)
{
    if (s.ordinal != w.next_ordinal) {
        zip_error_set(&s.error, ZIP_ER_INTERNAL, 0);
        w.fail_path = e.path;
        w.fail_cause = "压缩库未按顺序读取文件";
        return -1;
    }
    ++w.next_ordinal;
    if (w.manifest) w.hash.reset();
    s.job = e.first_job;
    s.cur = nullptr;
    s.pos = 0;
    s.crc = 0;
    return 0;
}

// False when the pipeline could not make the piece.
bool take_next_piece(FileSource& s, Writer& w, const ZipEntry& e)
{
    const DeflatedPiece& p = w.pipeline.wait(s.job);
    if (!p.error.empty()) {
        w.fail_path = e.path;
        w.fail_cause = p.error;
        zip_error_set(&s.error, ZIP_ER_READ, 0);
        return false;
    }
    s.cur = &p;
    s.pos = 0;
    s.hashed = 0;
    return true;
}

// Copies from the current piece into `out`; the count copied.
std::size_t copy_from_piece(FileSource& s, Writer& w, unsigned char* out, zip_uint64_t room)
{
    const std::size_t n = std::size_t(std::min<zip_uint64_t>(room, s.cur->size - s.pos));
    s.cur->copy(s.pos, out, n);
    s.pos += n;
    if (w.manifest) {
        // The raw bytes, as read once for the archive, in order, hashed
        // while the copy has just brought them into the cache.
        const std::size_t upto = s.cur->raw_before(s.pos);
        if (upto > s.hashed) w.hash.update(s.cur->raw.get() + s.hashed, upto - s.hashed);
        s.hashed = upto;
    }
    return n;
}

void finish_piece(FileSource& s, Writer& w)
{
    const DeflateJob& j = w.jobs[s.job];
    s.crc = crc32_combine(s.crc, s.cur->crc, z_off_t(j.length));
    w.done += j.length;
    w.pipeline.release(s.job);
    s.cur = nullptr;
    ++s.job;
}

// The reporter may throw or cancel: either ends the read with an error.
zip_int64_t after_read(FileSource& s, Writer& w, const ZipEntry& e, zip_uint64_t n_out)
{
    bool go_on;
    try {
        go_on = w.tick(e.path);
    } catch (...) {
        w.thrown = std::current_exception();
        zip_error_set(&s.error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
    if (!go_on) {
        zip_error_set(&s.error, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    return zip_int64_t(n_out);
}

zip_int64_t read_file_source(FileSource& s, Writer& w, const ZipEntry& e, unsigned char* out, zip_uint64_t len)
{
    zip_uint64_t n_out = 0;
    const std::size_t end = e.first_job + e.jobs;
    while (n_out < len) {
        if (!s.cur) {
            if (s.job == end) break;
            if (!take_next_piece(s, w, e)) return -1;
        }
        n_out += copy_from_piece(s, w, out + n_out, len - n_out);
        if (s.pos == s.cur->size) finish_piece(s, w);
    }
    if (!s.cur && s.job == end) {
        if (!s.complete && w.manifest) {
            w.manifest->builder.add({e.name, e.size, w.hash.digest()});
            ++w.manifest->added;
        }
        s.complete = true;
    }
    return after_read(s, w, e, n_out);
}

zip_int64_t stat_file_source(FileSource& s, const ZipEntry& e, void* data, zip_uint64_t len)
{
    auto* st = static_cast<zip_stat_t*>(data);
    if (len < sizeof(zip_stat_t)) {
        zip_error_set(&s.error, ZIP_ER_INVAL, 0);
        return -1;
    }
    zip_stat_init(st);
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
    st->size = e.size;
    st->comp_method = ZIP_CM_DEFLATE;
    st->mtime = e.mtime;
    if (s.complete) {
        st->valid |= ZIP_STAT_CRC;
        st->crc = zip_uint32_t(s.crc);
    }
    return sizeof(zip_stat_t);
}

zip_int64_t file_source_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* fs_ = static_cast<FileSource*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&fs_->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
        break;
    }
    Writer& w = *fs_->w;
    const ZipEntry& e = w.entries[fs_->entry];
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return open_file_source(*fs_, w, e);
    case ZIP_SOURCE_READ:
        return read_file_source(*fs_, w, e, static_cast<unsigned char*>(data), len);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT:
        return stat_file_source(*fs_, e, data, len);
    default:
        zip_error_set(&fs_->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A hidden name of ours beside the archive, so that a later run removes it
// when this one was killed.
std::string temp_name_for(const std::string& archive)
{
    // Kept in the archive's own folder so that the final rename stays on one file system.
    const fs::path a = to_path(archive);
    return from_path(a.parent_path() / temp_name("zip"));
}

void remove_quietly(const std::string& path)
{
    // The error is dropped because this runs while another failure or a cancel is being handled,
    // and that is what the caller should see.
    std::error_code ec;
    fs::remove(to_path(path), ec);
}

// Names as UTF-8 (flag bit 11); a name that is not valid UTF-8 goes in as raw bytes.
zip_int64_t add_named(zip_t* za, const ZipEntry& e, zip_source_t* src)
{
    if (e.dir) {
        zip_int64_t i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        if (i < 0 && zip_error_code_zip(zip_get_error(za)) == ZIP_ER_INVAL) {
            zip_error_clear(za);
            i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        }
        return i;
    }
    zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // A failed add leaves the source with the caller, so the same `src` can be used for the second
    // try. The error is cleared first so that a successful retry leaves no old one behind.
    if (i < 0 && zip_error_code_zip(zip_get_error(za)) == ZIP_ER_INVAL) {
        zip_error_clear(za);
        i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    return i;
}

void set_times_and_mode(zip_t* za, zip_uint64_t idx, const ZipEntry& e)
{
    zip_file_set_mtime(za, idx, e.mtime, 0);
    // Extended timestamp (0x5455): the exact second, where DOS time has two.
    if (e.mtime >= 0 && e.mtime <= 0x7fffffff) {
        std::uint32_t t = std::uint32_t(e.mtime);
        // A flag byte saying that the modification time is present, then the time with its low
        // byte first: 0x12345678 gives 1, 0x78, 0x56, 0x34, 0x12.
        zip_uint8_t ut[5] = {1, zip_uint8_t(t), zip_uint8_t(t >> 8), zip_uint8_t(t >> 16), zip_uint8_t(t >> 24)};
        zip_file_extra_field_set(za, idx, 0x5455, ZIP_EXTRA_FIELD_NEW, ut, 5, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    }
    // The Unix mode in the high half (file type bits as the zip format has
    // them on every system), the DOS folder bit in the low.
    constexpr zip_uint32_t kUnixFolder = 0040000, kUnixFile = 0100000;
    // A file of mode 0644 gives 0100644, or 0x81A4, and so 0x81A40000. A folder of mode 0755 gives
    // 0x41ED0010, where the last 0x10 is the DOS folder bit.
    zip_uint32_t attr = (((e.dir ? kUnixFolder : kUnixFile) | e.mode) << 16) | (e.dir ? 0x10u : 0u);
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, attr);
}

void write_empty_zip(const std::string& path)
{
    // The rest of the array is zero, which makes this the end record of an archive with no entries
    // and no comment. It is written by hand because libzip by default leaves no file for an empty
    // archive.
    static const char eocd[22] = {'P', 'K', 5, 6};
    std::ofstream out(to_path(path), std::ios::binary | std::ios::trunc);
    out.write(eocd, sizeof eocd);
    // Closed before the test, since buffered data may fail to reach the file as late as here.
    out.close();
    if (!out) throw FileError(path, "无法写入");
}

}  // namespace

namespace {

bool write_entries(std::vector<ZipEntry>& entries, const std::string& archive, const std::string& shown,
                   Reporter& reporter, bool with_manifest = false, std::uint64_t limit = 0,
                   std::string* written = nullptr, bool replace_agreed = false);

// Asked before anything is written when the archive's name (or its first
// volume's) is taken: true to go on and replace it, false for no archive.
bool may_replace(const std::string& shown, const std::string& archive, Reporter& reporter, bool& agreed)
{
    std::error_code ec;
    agreed = false;
    for (const std::string& there : {archive, volume_name(archive, 0)}) {
        if (!fs::exists(fs::symlink_status(to_path(there), ec))) continue;
        const ConflictReply r = reporter.ask_conflict(ConflictKind::ReplaceFile, shown, there);
        agreed = r.answer == ConflictAnswer::Replace;
        return agreed;
    }
    return true;
}

}  // namespace

bool write_zip(const std::string& folder, const std::string& archive, Reporter& reporter, LeftOut* left_out)
{
    std::error_code ec;
    if (!fs::is_directory(to_path(folder), ec)) throw FileError(folder, "文件夹不存在");
    bool agreed = false;
    if (!may_replace(folder, archive, reporter, agreed)) return false;

    std::vector<ZipEntry> entries;
    {
        Ancestors ancestors;
        Node top;
        if (node_info(folder, top, true).empty()) ancestors.push_back(top.id);
        scan(folder, "", entries, ancestors, left_out);
    }
    return write_entries(entries, archive, folder, reporter, false, 0, nullptr, agreed);
}

ZipPlan::ZipPlan() = default;
ZipPlan::~ZipPlan() = default;

// Folder entries are counted too, as add_text's `position` is an index into the same list.
std::size_t ZipPlan::size() const { return entries_.size(); }

// Inserts the folders above `name` that dirs_ does not yet hold, outermost first. "a/b/c.txt" at
// position 0 puts "a/" at 0 and "a/b/" at 1. A "/" at the very end is not a parent, so "a/b/" adds
// just "a/".
void ZipPlan::add_parents(const std::string& name, std::size_t position)
{
    for (std::size_t sep = name.find('/'); sep != std::string::npos && sep + 1 < name.size(); sep = name.find('/', sep + 1)) {
        std::string dir = name.substr(0, sep + 1);
        if (std::find(dirs_.begin(), dirs_.end(), dir) != dirs_.end()) continue;
        ZipEntry e;
        e.name = dir;
        e.dir = true;
        // No folder on disk stands behind such an entry, so it gets the current time and a usual
        // folder mode.
        e.mtime = std::time(nullptr);
        e.mode = 0755;
        dirs_.push_back(dir);
        entries_.insert(entries_.begin() + std::ptrdiff_t(position++), std::move(e));
    }
}

void ZipPlan::add_tree(const std::string& name, const std::string& folder, LeftOut* left_out)
{
    Node top;
    if (std::string cause = node_info(folder, top, true); !cause.empty()) throw FileError(folder, "无法读取：" + cause);
    // A missing folder ends here as well: node_info gives no cause for it and leaves `dir` false.
    if (!top.dir) throw FileError(folder, "文件夹不存在");
    add_parents(name + "/", entries_.size());
    ZipEntry e;
    e.name = name + "/";
    e.path = folder;
    e.dir = true;
    e.mtime = top.mtime;
    e.mode = top.mode;
    // The folder may already have an entry, for instance as the parent of an earlier file. That
    // one is kept, as a second of the same name would be refused by libzip, and the contents are
    // still added below.
    if (std::find(dirs_.begin(), dirs_.end(), e.name) == dirs_.end()) {
        dirs_.push_back(e.name);
        entries_.push_back(std::move(e));
    }
    Ancestors ancestors{top.id};
    scan(folder, name + "/", entries_, ancestors, left_out);
}

void ZipPlan::add_file(const std::string& name, const std::string& path, LeftOut* left_out)
{
    Node node;
    if (std::string cause = node_info(path, node, false); !cause.empty()) throw FileError(path, "无法读取：" + cause);
    // Unlike the scan, which passes over vanished files, a file that was asked for by name has to
    // exist. A link or special file is left out and noted instead.
    if (node.gone) throw FileError(path, "文件不存在");
    if (node.link || !node.file) {
        if (left_out) left_out->add(node.link ? SkipKind::Link : SkipKind::NotAFile, path);
        return;
    }
    add_parents(name, entries_.size());
    ZipEntry e;
    e.name = name;
    e.path = path;
    e.size = node.size;
    e.mtime = node.mtime;
    e.mode = node.mode;
    e.media = already_compressed(name);
    e.level = e.media ? 1 : Z_DEFAULT_COMPRESSION;
    entries_.push_back(std::move(e));
}

void ZipPlan::add_text(const std::string& name, std::string text, std::size_t position)
{
    // A position past the end means appending.
    position = std::min(position, entries_.size());
    const std::size_t before = entries_.size();
    add_parents(name, position);
    // Missing parents were inserted at the same place, so the text moves behind them: for
    // "a/b.txt" at position 0, "a/" takes 0 and the text goes to 1.
    position += entries_.size() - before;
    ZipEntry e;
    e.name = name;
    // There is no file on disk, so the archive name stands in for the path in error messages and
    // progress.
    e.path = name;
    e.size = text.size();
    e.mtime = std::time(nullptr);
    e.mode = 0644;
    // The entry points at the stored text, so that text must keep its address while the plan is in
    // use. The size is taken above because the move empties the argument.
    e.text = &texts_.emplace_back(std::move(text));
    entries_.insert(entries_.begin() + std::ptrdiff_t(position), std::move(e));
}

bool ZipPlan::write(const std::string& archive, const std::string& source, Reporter& reporter)
{
    written_ = archive;
    // Its volumes are the same archive.
    bool agreed = false;
    if (!may_replace(source, archive, reporter, agreed)) return false;
    return write_entries(entries_, archive, source, reporter, manifest_, limit_, &written_, agreed);
}

namespace {

// The manifest's state before any data is read: the texts' entries are hashed
// now, the files' are counted, and the lengths of both texts are known (a
// hash is of fixed width). Throws FileError for a name no line can hold.
std::unique_ptr<ManifestState> plan_manifest(const std::vector<ZipEntry>& entries)
{
    auto m = std::make_unique<ManifestState>();
    // A second builder fed with zero hashes, used just to learn how long the finished texts will
    // be.
    ManifestBuilder shape;
    for (const ZipEntry& e : entries) {
        if (e.dir) continue;
        if (e.text) {
            // libzip reads texts from memory and not through file_source_cb, so the writer's hash
            // does not see them and they are hashed here.
            ManifestEntry t{e.name, e.text->size(), hash_bytes(e.text->data(), e.text->size())};
            shape.add(t);
            m->builder.add(std::move(t));
        } else {
            shape.add({e.name, e.size, Hash128{}});
            ++m->expected;
        }
    }
    for (const auto& [name, text] : shape.files()) m->lengths.push_back(text.size());
    return m;
}

// The output under its temporary name: the file itself, or its volumes.
std::vector<std::string> output_files(const std::string& tmp)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (std::size_t i = 0; fs::exists(fs::symlink_status(to_path(volume_name(tmp, i)), ec)); ++i)
        out.push_back(volume_name(tmp, i));
    if (out.empty()) out.push_back(tmp);
    return out;
}

void remove_output(const std::string& tmp)
{
    for (const auto& f : output_files(tmp)) remove_quietly(f);
}

// The finished output takes the archive's name: one file under the limit
// becomes "<archive>"; volumes become "<archive>.001", ..., the first last, so
// that no reader meets a set before it is whole. What an archive of that name
// that the user agreed to replace left (the archive, or volumes past ours)
// goes. The name taken in `written`.
// Another run may have taken the name while this one wrote: replaced only
// when the user says so, before or now; false when not.
bool publish_output(const std::string& tmp, const std::string& archive, std::string& written, const std::string& shown,
                    Reporter& reporter, bool replace_agreed)
{
    const std::vector<std::string> files = output_files(tmp);
    std::error_code ec;
    std::vector<std::string> old{archive};
    for (std::size_t i = 0; fs::exists(fs::symlink_status(to_path(volume_name(archive, i)), ec)); ++i)
        old.push_back(volume_name(archive, i));
    if (!replace_agreed && (files.size() > 1 || old.size() > 1) && !may_replace(shown, archive, reporter, replace_agreed)) {
        remove_output(tmp);
        return false;
    }
    if (files.size() == 1) {
        bool done = replace_agreed ? platform::rename_replace(files[0], archive, ec)
                                   : platform::rename_no_replace(files[0], archive, ec);
        if (!done && !replace_agreed && ec == std::errc::file_exists) {
            if (!may_replace(shown, archive, reporter, replace_agreed)) {
                remove_output(tmp);
                return false;
            }
            done = platform::rename_replace(files[0], archive, ec);
        }
        if (!done) {
            remove_output(tmp);
            throw FileError(archive, "无法完成压缩文件：" + system_error_text(ec));
        }
        written = archive;
        for (std::size_t i = 1; i < old.size(); ++i) remove_quietly(old[i]);
        return true;
    }
    for (std::size_t i = files.size(); i-- > 0;) {
        if (!platform::rename_replace(files[i], volume_name(archive, i), ec)) {
            remove_output(tmp);
            for (std::size_t k = i + 1; k < files.size(); ++k) remove_quietly(volume_name(archive, k));
            throw FileError(volume_name(archive, i), "无法完成压缩文件的分卷：" + system_error_text(ec));
        }
    }
    written = volume_name(archive, 0);
    for (std::size_t i = files.size() + 1; i < old.size(); ++i) remove_quietly(old[i]);
    remove_quietly(archive);
    return true;
}

// An archive of no entries, written by hand; false when the user stops.
bool write_empty_archive(const std::string& tmp, const std::string& shown, Reporter& reporter)
{
    CopyProgress p;
    p.step = ProgressStep::Archive;
    p.current = shown;
    if (!reporter.progress(p)) return false;
    try {
        write_empty_zip(tmp);
    } catch (...) {
        remove_output(tmp);
        throw;
    }
    return true;
}

struct Discard {
    zip_t* za;
    ~Discard()
    {
        if (za) zip_discard(za);
    }
};

// Each volume under the limit.
zip_t* open_output(const std::string& tmp, const std::string& archive, std::uint64_t limit)
{
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_output_source(tmp, &ze, limit > 1 ? limit - 1 : 0);
    zip_t* za = out ? zip_open_from_source(out, ZIP_CREATE | ZIP_EXCL, &ze) : nullptr;
    if (!za) {
        if (out) zip_source_free(out);
        std::string cause = "无法创建压缩文件：" + zip_error_text(&ze);
        zip_error_fini(&ze);
        throw FileError(archive, cause);
    }
    zip_error_fini(&ze);
    return za;
}

void add_entries(zip_t* za, const std::vector<ZipEntry>& entries, Writer& w,
                 std::vector<std::unique_ptr<FileSource>>& sources)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        zip_source_t* src = nullptr;
        if (e.text) {
            src = zip_source_buffer(za, e.text->data(), e.text->size(), 0);
            if (!src) throw FileError(e.path, "压缩库出错：" + zip_error_text(zip_get_error(za)));
        } else if (!e.dir) {
            auto s = std::make_unique<FileSource>();
            s->w = &w;
            s->entry = i;
            s->ordinal = sources.size();
            src = zip_source_function(za, file_source_cb, s.get());
            if (!src) throw FileError(e.path, "压缩库出错：" + zip_error_text(zip_get_error(za)));
            sources.push_back(std::move(s));
        }
        zip_int64_t idx = add_named(za, e, src);
        if (idx < 0) {
            if (src) zip_source_free(src);
            throw FileError(e.path, "无法加入压缩文件：" + zip_error_text(zip_get_error(za)));
        }
        set_times_and_mode(za, zip_uint64_t(idx), e);
    }
}

void add_manifest_entries(zip_t* za, ManifestState& manifest, const std::string& shown,
                          std::vector<std::unique_ptr<ManifestSource>>& manifest_sources)
{
    const char* names[] = {kSizesName, kManifestName};  // the order ManifestBuilder::files gives
    for (std::size_t k = 0; k < 2; ++k) {
        ZipEntry e;
        e.name = names[k];
        e.path = shown + "/" + names[k];
        e.mtime = manifest.mtime;
        e.mode = 0644;
        auto ms = std::make_unique<ManifestSource>();
        ms->state = &manifest;
        ms->which = k;
        zip_source_t* src = zip_source_function(za, manifest_source_cb, ms.get());
        if (!src) throw FileError(e.path, "压缩库出错：" + zip_error_text(zip_get_error(za)));
        manifest_sources.push_back(std::move(ms));
        const zip_int64_t idx = add_named(za, e, src);
        if (idx < 0) {
            zip_source_free(src);
            throw FileError(e.path, "无法加入压缩文件：" + zip_error_text(zip_get_error(za)));
        }
        set_times_and_mode(za, zip_uint64_t(idx), e);
    }
}

// Closing is where libzip reads every source and writes the output; false when
// the user stopped it.
bool close_archive(Discard& guard, Writer& w, const std::vector<ZipEntry>& entries, const ManifestState* manifest,
                   const std::string& tmp, const std::string& archive, const std::string& shown)
{
    zip_t* za = guard.za;
    int rc = zip_close(za);
    if (rc == 0) guard.za = nullptr;
    std::string lib_error = rc == 0 ? std::string() : zip_error_text(zip_get_error(za));
    w.pipeline.stop();
    if (rc == 0) {
        // The bar ends full, whatever the time since the last report.
        w.done = w.total;
        if (!w.report(entries.empty() ? shown : entries.back().path)) {
            remove_output(tmp);
            return false;
        }
        return true;
    }
    zip_discard(za);
    guard.za = nullptr;
    remove_output(tmp);
    if (w.thrown) std::rethrow_exception(w.thrown);
    if (w.cancelled) return false;
    if (!w.fail_cause.empty()) throw FileError(w.fail_path, w.fail_cause);
    if (manifest && manifest->refused) throw FileError(archive, "无法写入校验清单：有文件未被完整读取");
    throw FileError(archive, "写入压缩文件失败：" + lib_error);
}

bool write_archive(const std::vector<ZipEntry>& entries, const std::vector<DeflateJob>& jobs, std::uint64_t total,
                   ManifestState* manifest, const std::string& tmp, const std::string& archive,
                   const std::string& shown, Reporter& reporter, std::uint64_t limit)
{
    const unsigned hw = std::min(16u, platform::usable_cores());
    unsigned threads = unsigned(std::min<std::size_t>(hw, std::max<std::size_t>(1, jobs.size())));

    // Declared before the archive: discarding it still calls into the sources.
    std::vector<std::unique_ptr<FileSource>> sources;
    std::vector<std::unique_ptr<ManifestSource>> manifest_sources;
    Discard guard{open_output(tmp, archive, limit)};

    DeflatePipeline pipeline(entries, jobs, threads);
    Writer w(entries, jobs, pipeline, reporter, total);
    w.manifest = manifest;

    add_entries(guard.za, entries, w, sources);
    if (manifest) add_manifest_entries(guard.za, *manifest, shown, manifest_sources);

    if (!w.report(entries.empty() ? shown : entries.front().path)) {
        pipeline.stop();
        return false;  // the guard discards; nothing was written yet
    }
    return close_archive(guard, w, entries, manifest, tmp, archive, shown);
}

// The whole archive is on the disk before it takes its name, and the name
// before the caller removes the folder it was made of.
bool settle_output(const std::string& tmp, const std::string& archive, const std::string& shown, Reporter& reporter,
                   bool replace_agreed, std::string* written)
{
    try {
        flush_to_disk(output_files(tmp).front(), reporter, archive);
    } catch (...) {
        remove_output(tmp);
        throw;
    }
    std::string taken;
    if (!publish_output(tmp, archive, taken, shown, reporter, replace_agreed)) return false;
    if (written) *written = taken;
    try {
        platform::flush_folder(holding_folder(archive));
    } catch (const FileError&) {
        // The name is not on the disk: the archive leaves it again, so that
        // a failed pack leaves nothing published.
        if (taken == archive) {
            remove_quietly(archive);
        } else {
            std::error_code ec;
            for (std::size_t i = 0; fs::exists(fs::symlink_status(to_path(volume_name(archive, i)), ec)); ++i)
                remove_quietly(volume_name(archive, i));
        }
        throw;
    }
    return true;
}

bool write_entries(std::vector<ZipEntry>& entries, const std::string& archive, const std::string& shown,
                   Reporter& reporter, bool with_manifest, std::uint64_t limit, std::string* written,
                   bool replace_agreed)
{
    std::vector<DeflateJob> jobs;
    const std::uint64_t total = plan_pieces(entries, jobs);
    const std::unique_ptr<ManifestState> manifest = with_manifest ? plan_manifest(entries) : nullptr;

    const std::string tmp = temp_name_for(archive);
    if (entries.empty() && !manifest) {
        if (!write_empty_archive(tmp, shown, reporter)) return false;
    } else if (!write_archive(entries, jobs, total, manifest.get(), tmp, archive, shown, reporter, limit)) {
        return false;
    }
    return settle_output(tmp, archive, shown, reporter, replace_agreed, written);
}

}  // namespace

}  // namespace clip::transfer
