/*
 * Writes a cue list as TXT, SRT and LRC files and copies the fonts the cues name. Each text writer
 * gives write_items a callback that appends one cue, and the pieces it collects go to an atomic
 * file write. Text without markup comes from PlainTexts, which parses all cues on first access, so
 * writers sharing one object share that work. The SRT and LRC callbacks remember whether a cue was
 * already written, so they rely on being called once per cue in ascending order.
 */
#include "subtitles/writers.h"

#include "core/fileerror.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/shellcopy.h"
#include "core/u8path.h"
#include "core/filebuffer.h"
#include "subtitles/parallel.h"
#include "subtitles/plaintext.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace clip::subtitles {

namespace {

// Appends `text` with every line break (CR LF, lone LF, lone CR) stored as CR LF.
void append_crlf(std::string& out, std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    // Start of the text not yet copied; a stretch without line breaks goes out in one append.
    const char* run = p;
    while (p != end) {
        const char c = *p;
        if (c != '\r' && c != '\n') {
            ++p;
            continue;
        }
        out.append(run, p);
        out += "\r\n";
        // CR LF is skipped as a pair, so it yields one break, while LF CR yields two.
        p += (c == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
        run = p;
    }
    out.append(run, end);
}

// A soft limit: the size is tested before an item is added, so a piece can exceed it by the length
// of its last item.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// Writes what `item(i, out)` appends for i in [0, n), in pieces, so that no
// file is ever whole in memory. The final name never holds a half-written
// file; an existing file of that name is replaced.
template <class Item>
void write_items(const std::string& draft, const std::string& target, std::size_t n, Item item)
{
    // Lives outside the callback so that each piece continues at the item where the last one
    // stopped.
    std::size_t i = 0;
    try {
        platform::write_file_atomic_pieces(target, [&](std::string& piece) {
            if (i >= n) return false;
            while (i < n && piece.size() < kPieceBytes) item(i++, piece);
            return true;
        });
    } catch (const FileError& e) {
        throw OperationError(draft, target, e.cause());
    }
}

// `v` must not be negative. The width is a minimum: 5 at width 2 gives "05", 123 gives "123", and
// 0 at width 1 still gives "0".
void append_digits(std::string& out, std::int64_t v, int width)
{
    char buf[24];
    char* p = buf + sizeof buf;
    for (int i = 0; i < width || v > 0; ++i, v /= 10) *--p = char('0' + v % 10);
    out.append(p, buf + sizeof buf);
}

// Hours, two digits at least; a time before zero shows its sign.
void append_hours(std::string& out, std::int64_t hours)
{
    if (hours >= 0) return append_digits(out, hours, 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(hours));
    out += buf;
}

// HH:MM:SS,mmm
void append_srt_time(std::string& out, std::int64_t t)
{
    // Only the hours carry a sign, so one microsecond before zero reads -1:59:59,999.
    const TimeFields f = time_fields(t);
    append_hours(out, f.hours);
    out += ':';
    append_digits(out, f.minutes, 2);
    out += ':';
    append_digits(out, f.seconds, 2);
    out += ',';
    append_digits(out, f.milliseconds, 3);
}

// [MM:SS.xx]; from one hour on the minutes are the total minutes, so the hours are kept.
void append_lrc_tag(std::string& out, std::int64_t t)
{
    const TimeFields f = time_fields(t);
    out += '[';
    // 3,661,230,000 microseconds is 1 h 1 min 1.23 s and gives [61:01.23]. Negative hours take the
    // other branch too, since append_digits can't write a sign.
    if (f.hours == 0) {
        append_digits(out, f.minutes, 2);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(f.hours * 60 + f.minutes));
        out += buf;
    }
    out += ':';
    append_digits(out, f.seconds, 2);
    out += '.';
    // Hundredths are cut, not rounded: 999 ms gives 99 and never carries into the seconds.
    append_digits(out, f.milliseconds / 10, 2);
    out += ']';
}

std::string file_for(const std::string& file_path, const std::string& file_name, const char* ext)
{
    return file_path + "/" + file_name + "-字幕" + ext;
}

}  // namespace

void PlainTexts::make()
{
    // Must equal the 4096 in operator[], which finds a cue's block by division. 10,000 cues make
    // three blocks, the last with 1,808 cues.
    constexpr std::size_t kBlock = 4096;
    blocks_.assign((texts_.size() + kBlock - 1) / kBlock, Block{});
    // blocks_ has its full size before threads start and each block goes to one thread, so filling
    // them needs no lock.
    detail::parallel_blocks(blocks_.size(), 1, [&] {
        // Each thread gets its own parser. Holding it by pointer lets this non-mutable lambda call
        // the parser's non-const operator.
        return [&, parse = std::make_unique<PlainTextParser>()](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b) {
                Block& block = blocks_[b];
                const std::size_t last = std::min(texts_.size(), (b + 1) * kBlock);
                block.ends.reserve(last - b * kBlock);
                for (std::size_t i = b * kBlock; i < last; ++i) {
                    if (texts_[i].content) block.text += (*parse)(*texts_[i].content);
                    // Recorded for a cue without content too; its end equals the previous one,
                    // which keeps the index aligned and yields an empty text.
                    block.ends.push_back(static_cast<std::uint32_t>(block.text.size()));
                }
                block.text.shrink_to_fit();
            }
        };
    });
    // Set only after every block is done; if parsing throws, the next access starts again from
    // empty blocks.
    made_ = true;
}

// `i` must be below the number of cues. The first call does all the parsing, so it must not run on
// two threads at once; later calls only read, and the views last as long as this object.
std::string_view PlainTexts::operator[](std::size_t i)
{
    if (!made_) make();
    const Block& block = blocks_[i / 4096];
    const std::size_t k = i % 4096;
    // With ends 3, 3, 7 the first cue is bytes 0 to 3, the second is empty and the third is bytes
    // 3 to 7.
    const std::size_t begin = k ? block.ends[k - 1] : 0;
    return std::string_view(block.text).substr(begin, block.ends[k] - begin);
}

void write_txt(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r)
{
    r.status("正在导出纯文本文件...");
    write_items(file_name, file_for(file_path, file_name, ".txt"), texts.size(), [&](std::size_t i, std::string& out) {
        // The break goes between cues, so the file has none after the last, and an empty cue still
        // takes a line.
        if (i) out += "\r\n";
        append_crlf(out, txt_view(plain[i]));
    });
    r.status("纯文本文件导出成功！");
}

void write_txt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r)
{
    PlainTexts plain(texts);
    write_txt(texts, plain, file_name, file_path, r);
}

namespace {

// The SRT file; `body` appends a cue's text.
template <class Body>
void write_srt_with(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path,
                    Reporter& r, Body body)
{
    r.status("正在导出st字幕文件...");
    // The index can't tell which cue is written first, because cue 0 may lack a time and be left
    // out.
    bool first = true;
    write_items(file_name, file_for(file_path, file_name, ".srt"), texts.size(), [&](std::size_t i, std::string& out) {
        const Cue& c = texts[i];
        if (!c.start || !c.end) return;
        // The previous cue already ended its line, so this second break makes the blank line that
        // separates SRT cues.
        if (!first) out += "\r\n";
        first = false;
        // The cue's own serial, not a count of the cues written, so leaving out an untimed cue
        // doesn't renumber the rest.
        append_digits(out, c.serial, 1);
        out += "\r\n";
        append_srt_time(out, *c.start);
        out += " --> ";
        append_srt_time(out, *c.end);
        out += "\r\n";
        body(i, out);
        out += "\r\n";
    });
    r.status("srt字幕文件导出成功！");
}

}  // namespace

void write_srt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r)
{
    write_srt_with(texts, file_name, file_path, r, [&](std::size_t i, std::string& out) {
        if (texts[i].content) append_crlf(out, *texts[i].content);
    });
}

void write_srt_plain(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
                     const std::string& file_path, Reporter& r)
{
    write_srt_with(texts, file_name, file_path, r, [&](std::size_t i, std::string& out) {
        std::string_view text = txt_view(plain[i]);
        bool first_line = true;
        while (!text.empty()) {
            // CR and LF each cut on their own; the empty line found inside a CR LF pair is dropped
            // like a blank one, so "a", two CR LF and "b" give just two lines.
            const std::size_t cut = text.find_first_of("\r\n");
            const std::string_view line = text.substr(0, cut);
            if (!line.empty()) {
                if (!first_line) out += "\r\n";
                out.append(line);
                first_line = false;
            }
            if (cut == std::string_view::npos) break;
            text.remove_prefix(cut + 1);
        }
    });
}

void write_lrc(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r)
{
    r.status("正在导出lrc歌词文件...");
    bool first = true;
    write_items(file_name, file_for(file_path, file_name, ".lrc"), texts.size(), [&](std::size_t i, std::string& out) {
        // An LRC tag holds only a start time, so the end isn't checked here as it is for SRT.
        if (!texts[i].start) return;
        if (!first) out += "\r\n";
        first = false;
        append_lrc_tag(out, *texts[i].start);
        // Unlike TXT, this takes the plain text without txt_view, so brackets at its ends stay.
        append_crlf(out, plain[i]);
    });
    r.status("lrc歌词文件导出成功！...");
}

void write_lrc(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r)
{
    PlainTexts plain(texts);
    write_lrc(texts, plain, file_name, file_path, r);
}

bool write_font(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r,
                LeftOut* left_out)
{
    r.status("正在导出字体...");
    std::unordered_set<std::string_view> seen;
    const std::string folder = file_path + "/" + file_name + "-字体";
    for (const auto& c : texts) {
        // The set holds views into the cues' storage, which must stay unchanged during the loop. A
        // font used by many cues is handled once, at its first cue.
        if (!c.font_path || c.font_path->empty() || !seen.insert(*c.font_path).second) continue;
        // Asked before each new font, so a stop ends the run between copies and without the
        // success status.
        if (r.stop_requested()) return false;
        const std::string font(*c.font_path);
        const std::optional<SkipKind> check = file_entry_skip(font);
        if (check == SkipKind::MissingMedia) continue;
        if (check) {
            if (left_out) leave_out(*left_out, check, font);
            continue;
        }
        try {
            // false: the user cancelled this one, or a stop was requested
            if (!win32_shell_copy(font, folder + "/" + last_component(font), r) && r.stop_requested()) return false;
        } catch (const ShellCopyError& e) {
            // Names the draft and the source font in the error; the loop ends here, so later fonts
            // aren't tried.
            throw copy_failure(file_name, font, e);
        }
    }
    r.status("导出字体成功！");
    return true;
}

}  // namespace clip::subtitles
