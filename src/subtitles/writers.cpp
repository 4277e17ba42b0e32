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
    const char* run = p;
    while (p != end) {
        const char c = *p;
        if (c != '\r' && c != '\n') {
            ++p;
            continue;
        }
        out.append(run, p);
        out += "\r\n";
        p += (c == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
        run = p;
    }
    out.append(run, end);
}

// The final name never holds a half-written file; an existing file of that name is replaced.
void write_atomically(const std::string& draft, const std::string& target, std::string_view data)
{
    try {
        platform::write_file_atomic(target, data);
    } catch (const FileError& e) {
        throw OperationError(draft, target, e.cause());
    }
}

std::string srt_time(const TimeParts& t)
{
    return t.hours + ":" + t.minutes + ":" + t.seconds + "," + t.milliseconds;
}

// [MM:SS.xx]; from one hour on the minutes are the total minutes, so the hours are kept.
void append_lrc_tag(std::string& out, const TimeParts& t)
{
    out += '[';
    const long long hours = std::strtoll(t.hours.c_str(), nullptr, 10);
    if (hours == 0) {
        out += t.minutes;
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02lld", hours * 60 + std::strtoll(t.minutes.c_str(), nullptr, 10));
        out += buf;
    }
    out += ':';
    out += t.seconds;
    out += '.';
    out.append(t.milliseconds, 0, 2);
    out += ']';
}

std::string file_for(const std::string& file_path, const std::string& file_name, const char* ext)
{
    return file_path + "/" + file_name + "-字幕" + ext;
}

}  // namespace

std::vector<std::string> plain_texts(const std::vector<Cue>& texts)
{
    std::vector<std::string> out(texts.size());
    detail::parallel_blocks(texts.size(), 256, [&] {
        return [&, parse = std::make_unique<PlainTextParser>()](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                if (texts[i].content) out[i] = (*parse)(*texts[i].content);
        };
    });
    return out;
}

const std::vector<std::string>& PlainTexts::get()
{
    if (!plain_) plain_ = plain_texts(texts_);
    return *plain_;
}

void write_txt(const std::vector<Cue>& /*texts: read through plain*/, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r)
{
    r.status("正在导出纯文本文件...");
    const std::string target = file_for(file_path, file_name, ".txt");
    const auto& lines = plain.get();
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::string out;
    out.reserve(size + size / 16);
    advise_huge_pages(out.data(), out.capacity());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        append_crlf(out, txt_view(lines[i]));
    }
    write_atomically(file_name, target, out);
    r.status("纯文本文件导出成功！");
}

void write_txt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r)
{
    PlainTexts plain(texts);
    write_txt(texts, plain, file_name, file_path, r);
}

void write_srt(const std::vector<Cue>& texts, const std::string& file_name, const std::string& file_path, Reporter& r)
{
    r.status("正在导出st字幕文件...");
    const std::string target = file_for(file_path, file_name, ".srt");
    std::size_t size = 0;
    for (const auto& c : texts) size += 48 + (c.content ? c.content->size() : 0);
    std::string out;
    out.reserve(size + size / 16);
    advise_huge_pages(out.data(), out.capacity());
    bool first = true;
    for (const auto& c : texts) {
        if (!c.start || !c.end) continue;
        if (!first) out += "\r\n";
        first = false;
        out += std::to_string(c.serial);
        out += "\r\n";
        out += srt_time(*c.start);
        out += " --> ";
        out += srt_time(*c.end);
        out += "\r\n";
        if (c.content) append_crlf(out, *c.content);
        out += "\r\n";
    }
    write_atomically(file_name, target, out);
    r.status("srt字幕文件导出成功！");
}

void write_lrc(const std::vector<Cue>& texts, PlainTexts& plain, const std::string& file_name,
               const std::string& file_path, Reporter& r)
{
    r.status("正在导出lrc歌词文件...");
    const std::string target = file_for(file_path, file_name, ".lrc");
    const auto& lines = plain.get();
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 14;
    std::string out;
    out.reserve(size + size / 16);
    advise_huge_pages(out.data(), out.capacity());
    bool first = true;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].start) continue;
        if (!first) out += "\r\n";
        first = false;
        append_lrc_tag(out, *texts[i].start);
        append_crlf(out, lines[i]);
    }
    write_atomically(file_name, target, out);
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
    std::unordered_set<std::string> seen;
    const std::string folder = file_path + "/" + file_name + "-字体";
    for (const auto& c : texts) {
        if (!c.font_path || c.font_path->empty() || !seen.insert(*c.font_path).second) continue;
        if (r.stop_requested()) return false;
        const std::string& font = *c.font_path;
        const FileEntry check = check_file_entry(font);
        if (check == FileEntry::Missing) continue;
        if (check != FileEntry::File) {
            if (left_out) leave_out(*left_out, check, font);
            continue;
        }
        try {
            // false: the user cancelled this one, or a stop was requested
            if (!win32_shell_copy(font, folder + "/" + last_component(font), r) && r.stop_requested()) return false;
        } catch (const ShellCopyError& e) {
            throw copy_failure(file_name, font, e);
        }
    }
    r.status("导出字体成功！");
    return true;
}

}  // namespace clip::subtitles
