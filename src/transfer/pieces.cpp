/*
 * Splits files too big for the target into numbered pieces and puts them together again, with
 * hashes taken on the way. At the pack, piece_limit and piece_sizes settle how a file is cut,
 * plan_pieces settles the names and write_pieces streams the source into new files; at the import,
 * join_pieces reads them back in the same order. Both directions pass their bytes through one
 * Hasher128 for the whole file, whose digest is stored in MediaPieces and compared after joining.
 * piece_name, given the same place, index and count, ties the steps together. Files being written
 * belong to a NewPiece, which deletes them unless the work was finished.
 */
#include "transfer/pieces.h"

#include "core/errortext.h"
#include "core/filereader.h"
#include "core/namefold.h"
#include "core/platform.h"
#include "core/platform/files.h"
#include "core/platform/volumeinfo.h"
#include "core/platform/writepiece.h"
#include "core/tempname.h"
#include "core/u8path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace clip::transfer {

// Splits the text into leading digits and a unit, then shifts the number by the unit's power of
// two. "4GiB" becomes 4 and "GIB", loses the B and then the I, and gives 4 << 30 = 4294967296.
std::optional<std::uint64_t> parse_size(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // 19 digits stay below 2^64 whatever they are, so stoull further down cannot throw for range.
    if (digits == 0 || digits > 19) return std::nullopt;
    std::string unit(text.substr(digits));
    for (char& c : unit)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // The size test keeps a lone "B" as a unit of its own.
    if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
    if (unit.size() > 1 && unit.back() == 'I') unit.pop_back();
    int shift = 0;
    if (unit == "K") shift = 10;
    else if (unit == "M") shift = 20;
    else if (unit == "G") shift = 30;
    else if (unit == "T") shift = 40;
    else if (!unit.empty() && unit != "B") return std::nullopt;
    const std::uint64_t n = std::stoull(std::string(text.substr(0, digits)));
    // Tested before the shift, which would drop high bits without notice: 16777216T is 2^24 << 40
    // = 2^64 and is refused, 16777215T still fits.
    if (n > (~std::uint64_t(0) >> shift)) return std::nullopt;
    const std::uint64_t bytes = n << shift;
    // A limit of 1 would leave pieces of limit - 1 = 0 bytes.
    if (bytes < 2) return std::nullopt;
    return bytes;
}

// When the volume cannot be asked, `split` alone decides.
std::uint64_t piece_limit(const std::string& folder, std::uint64_t split)
{
    std::uint64_t limit = split;
    if (const auto info = platform::volume_info(folder)) {
        const std::uint64_t largest = platform::largest_file(info->kind);
        // largest_file gives the biggest size that fits, or 0 for no limit, while a limit here is
        // the first size that does not fit, hence the + 1. With a largest file of 4294967295 and
        // no split the limit is 4294967296.
        if (largest && (!limit || largest + 1 < limit)) limit = largest + 1;
    }
    return limit;
}

// With limit 4 a piece holds 3 bytes: size 10 gives 3, 3, 3, 1, size 4 gives 3, 1, and size 3 fits
// and gives nothing.
std::vector<std::uint64_t> piece_sizes(std::uint64_t size, std::uint64_t limit)
{
    std::vector<std::uint64_t> out;
    if (limit < 2 || size < limit) return out;
    const std::uint64_t piece = limit - 1;
    // Subtracting the smaller of the two brings `left` to exactly 0; a plain `left -= piece` would
    // wrap round on a short last piece.
    for (std::uint64_t left = size; left > 0; left -= std::min(left, piece)) out.push_back(std::min(left, piece));
    return out;
}

namespace {

// Exact: two pieces' sizes may differ by one byte.
std::string bytes_text(std::uint64_t n) { return std::to_string(n) + " 字节"; }

std::string name_part(const std::string& place)
{
    const auto slash = place.rfind('/');
    return slash == std::string::npos ? place : place.substr(slash + 1);
}

}  // namespace

// Changes `places` in place when a file has to move, while the index in each PiecePlan stays good.
// For example, "a.mp4" in pieces beside another file called "a.mp4.001" becomes "2/a.mp4", with
// its pieces next to it there.
std::vector<PiecePlan> plan_pieces(std::vector<MetaPlace>& places, const std::vector<std::uint64_t>& sizes,
                                   std::uint64_t limit)
{
    std::vector<PiecePlan> plans;
    for (std::size_t i = 0; i < places.size() && i < sizes.size(); ++i) {
        auto s = piece_sizes(sizes[i], limit);
        if (!s.empty()) plans.push_back({i, std::move(s)});
    }
    if (plans.empty()) return plans;
    // Every name meta will hold, folded as NTFS and exFAT compare them.
    std::unordered_set<std::string> taken, top;
    // The places of the files to be cut are entered too, so no piece takes the name that a joined
    // file will need.
    for (std::size_t i = 0; i < places.size(); ++i) {
        taken.insert(fold_name(places[i].relative));
        const auto slash = places[i].relative.find('/');
        // Without a slash, find gives npos and substr takes the whole name, so files and folders
        // at the top are both covered.
        top.insert(fold_name(places[i].relative.substr(0, slash)));
    }
    auto pieces_free = [&](const std::string& place, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            if (taken.count(fold_name(piece_name(place, k, count)))) return false;
        return true;
    };
    for (const PiecePlan& plan : plans) {
        MetaPlace& p = places[plan.place];
        const std::size_t count = plan.sizes.size();
        if (!pieces_free(p.relative, count)) {
            const std::string name = name_part(p.relative);
            for (int k = 2;; ++k) {
                const std::string folder = std::to_string(k);
                const std::string candidate = folder + "/" + name;
                // `folder` is digits only, so it needs no folding. `top` is not extended by moved
                // files: two of them with different names may share "2", and `taken` keeps them
                // apart.
                if (top.count(folder) || taken.count(fold_name(candidate)) || !pieces_free(candidate, count)) continue;
                p.relative = candidate;
                taken.insert(fold_name(candidate));
                break;
            }
        }
        // Entered after each plan, moved or not, so that the next file's pieces are tested against
        // these as well.
        for (std::size_t k = 0; k < count; ++k) taken.insert(fold_name(piece_name(p.relative, k, count)));
    }
    return plans;
}

namespace {

// The steady clock does not jump when the system time is set, so differences between two calls
// stay meaningful.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A new file being written, removed unless kept.
struct NewPiece {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~NewPiece()
    {
        // Closed first, because Windows normally refuses to delete a file that is still open.
        close();
        if (!kept && !path.empty()) platform::remove_file(path);
    }
    void close()
    {
        if (fd >= 0) platform::close_file(fd);
        // Makes a second close() do nothing, which the destructor relies on after an explicit
        // close.
        fd = -1;
    }
    void create(const std::string& file)
    {
        std::error_code ec;
        // The result is not looked at here: if the folder is missing, creating the file fails next
        // and that error is reported.
        fs::create_directories(to_path(file).parent_path(), ec);
        fd = platform::create_new_file(file, ec);
        if (fd < 0) throw FileError(file, "无法建立文件：" + system_error_text(ec));
        // Set only after success. With a failed create the path stays empty, and the destructor
        // does not remove a file that this object did not make.
        path = file;
    }
    void write(const char* data, std::size_t size, std::uint64_t at)
    {
        std::error_code ec;
        if (!platform::write_all_at(fd, data, size, at, ec)) throw FileError(path, "无法写入：" + system_error_text(ec));
    }
};

constexpr std::size_t kBuffer = platform::kWritePiece;


// Turns the error code into a FileError, with a wording of its own for a missing file. Callers
// choose the link rule: the source of a pack may be a link, a piece in a package may not.
void open_plain(FileReader& in, const std::string& file, Links links)
{
    const std::error_code ec = in.open(file, true, links);
    if (ec == std::errc::no_such_file_or_directory) throw FileError(file, "文件不存在");
    if (ec) throw FileError(file, "无法读取文件：" + system_error_text(ec));
}

}  // namespace

PieceProgress::PieceProgress(Reporter& reporter, ProgressStep step, std::uint64_t total)
    : reporter_(reporter), step_(step), total_(total), start_(now_seconds())
{
}

// Bytes are counted before anything else, so calls that report nothing still show up in the next
// report. Once stopped_ is set it stays set, and each later call returns false.
bool PieceProgress::add(const std::string& current, std::uint64_t bytes, bool force)
{
    done_ += bytes;
    if (stopped_ || reporter_.stop_requested()) {
        stopped_ = true;
        return false;
    }
    const double now = now_seconds();
    // At most about ten reports a second unless forced; last_ starts at -1, which lets the first
    // one through. A stop request was already looked at above, so it is not delayed by this.
    if (!force && last_ >= 0 && now - last_ < 0.1) return true;
    last_ = now;
    CopyProgress p;
    p.step = step_;
    p.current = current;
    p.bytes_done = done_;
    p.bytes_total = total_;
    p.seconds = now - start_;
    if (!reporter_.progress(p)) stopped_ = true;
    return !stopped_;
}

// `written` and `listed` are filled at the very end; a cancel or a throw before that leaves them
// as they were and lets `made` delete the pieces.
bool write_pieces(const std::string& source, const std::string& meta, const std::string& place,
                  const std::vector<std::uint64_t>& sizes, PieceProgress& progress, MediaPieces& written,
                  std::vector<ManifestEntry>& listed)
{
    FileReader in;
    open_plain(in, source, Links::Follow);
    std::uint64_t total = 0;
    for (const auto s : sizes) total += s;
    // `sizes` was planned from an earlier look at the file; a different size now would make the
    // cuts wrong.
    if (in.stated_size() != total)
        throw FileError(source, "打包期间文件大小改变了（原为 " + size_text(total) + "，现为 " +
                                    size_text(in.stated_size()) + "），请重新打包");
    // Held by pointer so that a growing vector moves pointers, not NewPiece objects, whose
    // destructor would delete the files.
    std::vector<std::unique_ptr<NewPiece>> made;
    std::vector<ManifestEntry> entries;
    const std::unique_ptr<char[]> buf(new char[kBuffer]);
    Hasher128 whole, one;
    if (!progress.add(source, 0, true)) return false;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = piece_name(place, i, sizes.size());
        auto& piece = *made.emplace_back(std::make_unique<NewPiece>());
        piece.create(meta + "/" + name);
        one.reset();
        for (std::uint64_t at = 0; at < sizes[i];) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(kBuffer, sizes[i] - at));
            const std::size_t got = fill_from(in, source, buf.get(), want);
            if (got < want) throw FileError(source, "打包期间文件变短了，请重新打包");
            // Two hashes over the same bytes: `one` goes into the piece's manifest entry, `whole`
            // runs on across the pieces for the check after joining.
            whole.update(buf.get(), got);
            one.update(buf.get(), got);
            piece.write(buf.get(), got, at);
            at += got;
            if (!progress.add(source, got)) return false;
        }
        // Needs the descriptor, so it comes before close(), which resets it.
        platform::start_file_writeback(piece.fd);
        piece.close();
        entries.push_back({std::string(kMetaName) + "/" + name, sizes[i], one.digest()});
    }
    char extra;
    // Reading one byte past the planned end finds a source that grew after its size was compared
    // above.
    if (fill_from(in, source, &extra, 1) != 0) throw FileError(source, "打包期间文件变长了，请重新打包");
    // The point of no return for the pieces: they are kept together, once the last check has
    // passed.
    for (auto& piece : made) piece->kept = true;
    written = {place, sizes, whole.digest()};
    for (auto& e : entries) listed.push_back(std::move(e));
    return true;
}

std::vector<CopyJob> jobs_without_pieces(const std::string& meta, const std::string& into,
                                         const std::vector<MediaPieces>& sets)
{
    // Names are worked out again with piece_name, not recognised by their ending, so an ordinary
    // file called "x.001" is still copied.
    std::set<std::string> pieces;
    for (const auto& m : sets)
        for (std::size_t i = 0; i < m.sizes.size(); ++i) pieces.insert(piece_name(m.place, i, m.sizes.size()));
    std::vector<CopyJob> jobs;
    for (const std::string& rel : files_under(meta, false))
        if (!pieces.count(rel)) jobs.push_back({{meta + "/" + rel}, into + "/" + rel});
    return jobs;
}

namespace {

// One file joined from its pieces into a temporary file beside its place,
// which it takes once whole; false when cancelled.
bool join_one(const std::string& from, const std::string& into, const MediaPieces& m, PieceProgress& progress,
              CopiedFiles* read, char* buf)
{
    const std::string shown = from + "/" + m.place;
    const std::string target = into + "/" + m.place;
    NewPiece out;
    // In the target's own folder, so the rename at the end stays on one volume and needs no
    // copying.
    out.create(from_path(to_path(target).parent_path() / to_path(temp_name("join"))));
    Hasher128 whole, one;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < m.sizes.size(); ++i) {
        const std::string rel = piece_name(m.place, i, m.sizes.size());
        const std::string file = from + "/" + rel;
        FileReader in;
        try {
            open_plain(in, file, Links::Refuse);
        } catch (const FileError& e) {
            // Keeps the cause and adds which piece of which file it was, which the reader's own
            // message cannot know.
            throw FileError(file, e.cause() + "：它是 " + shown + " 的第 " + std::to_string(i + 1) + " 段（共 " +
                                      std::to_string(m.sizes.size()) + " 段），无法拼合");
        }
        one.reset();
        std::uint64_t got_here = 0;
        for (;;) {
            const std::size_t got = fill_from(in, file, buf, kBuffer);
            if (got == 0) break;
            got_here += got;
            // Leaves before writing, so an overlong piece adds nothing beyond its recorded size to
            // the last buffer written; the size test below then reports it as "more", its full
            // length being unread.
            if (got_here > m.sizes[i]) break;
            whole.update(buf, got);
            one.update(buf, got);
            out.write(buf, got, at);
            at += got;
            if (!progress.add(shown, got)) return false;
            // A short read is taken as the end of the piece; one that fills the buffer exactly
            // needs another round, which then returns 0.
            if (got < kBuffer) break;
        }
        if (got_here != m.sizes[i])
            throw FileError(file, "分段大小不符，应为 " + bytes_text(m.sizes[i]) + "，实为" +
                                      (got_here > m.sizes[i] ? "更多" : " " + bytes_text(got_here)) + "：它是 " + shown +
                                      " 的第 " + std::to_string(i + 1) + " 段，无法拼合");
        if (read) read->add({into + "/" + rel, got_here, one.digest()});
    }
    const Hash128 got = whole.digest();
    if (got != m.whole)
        throw FileError(shown, "由 " + std::to_string(m.sizes.size()) + " 段拼合所得的文件校验值不符，应为 XXH3-128 " +
                                   m.whole.hex() + "，实为 " + got.hex() + "，分段可能已损坏");
    out.close();
    std::error_code ec;
    // Closed just before, since an open file may not be renamed on Windows. If the rename fails,
    // `out` still deletes the temporary file.
    if (!platform::rename_no_replace(out.path, target, ec))
        throw FileError(target, "无法为拼合所得的文件命名：" + system_error_text(ec));
    // out.path still holds the temporary name; marking it kept stops the destructor from trying to
    // delete it.
    out.kept = true;
    return true;
}

}  // namespace

// Works file by file with one buffer for the whole run. After a cancel or a throw, files joined
// earlier stay in place; the one in progress is dropped by join_one.
bool join_pieces(const std::string& from, const std::string& into, const std::vector<MediaPieces>& sets,
                 Reporter& reporter, CopiedFiles* read, bool remove_pieces)
{
    if (sets.empty()) return true;
    std::uint64_t total = 0;
    for (const auto& m : sets) total += m.size();
    PieceProgress progress(reporter, ProgressStep::Join, total);
    const std::unique_ptr<char[]> buf(new char[kBuffer]);
    if (!progress.add(from + "/" + sets.front().place, 0, true)) return false;
    for (const auto& m : sets) {
        if (!join_one(from, into, m, progress, read, buf.get())) return false;
        // Reached after join_one has checked the hash and named the file, so the pieces are no
        // longer the sole copy.
        if (remove_pieces)
            for (std::size_t i = 0; i < m.sizes.size(); ++i)
                platform::remove_file(from + "/" + piece_name(m.place, i, m.sizes.size()));
    }
    // Adds 0 bytes but forces a last report that the 0.1 second pause could have swallowed. Its
    // answer is ignored, as the work is done.
    progress.add(from + "/" + sets.back().place, 0, true);
    return true;
}

// Follows the reading half of join_one without writing. Faults are collected, not thrown: the
// first one ends the work on its file, and the next file is still checked.
std::vector<std::string> check_pieces(const std::string& meta, const std::vector<MediaPieces>& sets)
{
    std::vector<std::string> problems;
    const std::unique_ptr<char[]> buf(new char[kBuffer]);
    for (const auto& m : sets) {
        const std::string shown = meta + "/" + m.place;
        Hasher128 whole;
        std::string fault;
        for (std::size_t i = 0; i < m.sizes.size() && fault.empty(); ++i) {
            const std::string file = meta + "/" + piece_name(m.place, i, m.sizes.size());
            FileReader in;
            const std::error_code ec = in.open(file, true, Links::Refuse);
            if (ec) {
                fault = "第 " + std::to_string(i + 1) + " 段 " + file +
                        (ec == std::errc::no_such_file_or_directory ? " 缺失" : " 无法读取：" + system_error_text(ec));
                break;
            }
            std::uint64_t got_here = 0;
            try {
                for (std::size_t got; (got = fill_from(in, file, buf.get(), kBuffer)) > 0 && got_here <= m.sizes[i];) {
                    whole.update(buf.get(), got);
                    got_here += got;
                }
            } catch (const FileError& e) {
                fault = "第 " + std::to_string(i + 1) + " 段 " + file + " " + e.cause();
                break;
            }
            if (got_here != m.sizes[i])
                fault = "第 " + std::to_string(i + 1) + " 段 " + file + " 大小不符，应为 " + bytes_text(m.sizes[i]) + "，实为 " + bytes_text(got_here);
        }
        // Compared only when each piece was read at its full size; otherwise the hash covers part
        // of the file and would hide the real fault.
        if (fault.empty() && whole.digest() != m.whole)
            fault = "拼合后的校验值不符，应为 XXH3-128 " + m.whole.hex() + "，实为 " + whole.digest().hex();
        if (!fault.empty())
            problems.push_back(shown + "（由 " + std::to_string(m.sizes.size()) + " 段拼合）：" + fault);
    }
    return problems;
}

std::vector<MediaPieces> recorded_pieces(const std::string& root)
{
    // Declared outside the try so that pieces() can run after it: its FileError must reach the
    // caller, while one from reading the package gives an empty list.
    std::optional<PackageFile> package;
    try {
        package.emplace(PackageFile::read(root));
    } catch (const FileError&) {
        return {};
    }
    return package->pieces();
}

}  // namespace clip::transfer
