#include "cli/terminalreporter.h"

#include "core/paths.h"
#include "cli/interrupts.h"
#include "cli/progressline.h"
#include "cli/terminal.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#undef ReplaceFile  // a Win32 macro; ours is ConflictKind::ReplaceFile
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace clip::cli {

namespace {

std::string one_line(std::string s)
{
    for (auto& c : s)
        if (c == '\n') c = ' ';
    return s;
}

#ifdef _WIN32
bool is_terminal(int fd) { return ::_isatty(fd) != 0; }

// The progress bar redraws its line with escape sequences, which a Windows
// console reads only when asked to.
void enable_escapes()
{
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// True when a key was pressed within `ms`; other console events (mouse,
// focus, resizing) are taken from the queue so that they do not wake us again.
bool wait_for_input(int ms)
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::WaitForSingleObject(in, DWORD(ms)) != WAIT_OBJECT_0) return false;
    DWORD mode = 0;
    if (!::GetConsoleMode(in, &mode)) return true;
    INPUT_RECORD records[16];
    DWORD n = 0;
    if (!::PeekConsoleInputW(in, records, 16, &n)) return true;
    for (DWORD i = 0; i < n; ++i)
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
    ::ReadConsoleInputW(in, records, n, &n);
    return false;
}
#else
bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void enable_escapes() {}

bool wait_for_input(int ms)
{
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&pfd, 1, ms) > 0;
}
#endif

}  // namespace

namespace {

// The bar is drawn with the cursor left at its start: a terminal that
// reflows the line when it is made narrower keeps the cursor there, so a
// clear to the end of the screen takes every row the old bar became, and no
// stale piece of it stays above the new one.
constexpr const char* kRedraw = "\r\033[J";

}  // namespace

TerminalReporter::TerminalReporter(OnConflict policy) : policy_(policy), tty_(is_terminal(2))
{
    if (policy_ == OnConflict::Ask && !(tty_ && is_terminal(0))) policy_ = OnConflict::Abort;
    if (tty_) {
        enable_escapes();
        watch_terminal_size();
        columns_ = terminal_columns(2);
    }
}

void TerminalReporter::end_bar()
{
    std::lock_guard l(m_);
    if (bar_shown_) {
        std::cerr << kRedraw;
        bar_shown_ = false;
    }
}

void TerminalReporter::line(const std::string& text)
{
    std::lock_guard l(m_);
    end_bar();
    std::cerr << (draft_.empty() ? std::string() : "[" + draft_ + "] ") << text << '\n' << std::flush;
}

void TerminalReporter::set_draft(const std::string& name)
{
    std::lock_guard l(m_);
    draft_ = name;
}

void TerminalReporter::created(const std::string& path)
{
    std::lock_guard l(m_);
    end_bar();
    std::cout << make_absolute(path) << '\n' << std::flush;
}

void TerminalReporter::status(const std::string& text) { line(text); }

void TerminalReporter::warning(const std::string& title, const std::string& text)
{
    ++warnings_;
    line("警告（" + title + "）：" + one_line(text));
}

void TerminalReporter::information(const std::string& title, const std::string& text)
{
    line("提示（" + title + "）：" + one_line(text));
}

void TerminalReporter::error(const std::string& title, const std::string& text)
{
    line("错误（" + title + "）：" + one_line(text));
}

bool TerminalReporter::confirm(const std::string& title, const std::string& text)
{
    std::lock_guard l(m_);
    ++warnings_;
    line("警告（" + title + "）：\n" + text);
    if (policy_ == OnConflict::Replace) return true;
    if (policy_ != OnConflict::Ask) {
        line("已取消（在终端上可回答“继续”；或用 --on-conflict replace 继续）");
        return false;
    }
    for (;;) {
        std::cerr << "  继续(y) / 取消(n)：" << std::flush;
        const std::string answer = read_answer();
        if (!std::cin || interrupt_signal()) {
            std::cerr << '\n';
            return false;
        }
        if (answer.empty()) continue;
        if ((answer[0] | 0x20) == 'y') return true;
        if ((answer[0] | 0x20) == 'n') return false;
    }
}

ConflictReply TerminalReporter::ask_conflict(ConflictKind kind, const std::string& source, const std::string& target)
{
    std::lock_guard l(m_);
    const bool whole_folder = kind == ConflictKind::ReplaceFolder;
    const std::string what = kind == ConflictKind::ReplaceFile ? "目标文件已存在：" : "目标文件夹已存在：";
    switch (policy_) {
    // "replace" merges into a folder: a blanket answer never deletes a folder's other files.
    case OnConflict::Replace: return {whole_folder ? ConflictAnswer::Merge : ConflictAnswer::Replace, true};
    case OnConflict::Skip: return {ConflictAnswer::Skip, true};
    case OnConflict::Abort:
        end_bar();
        throw ConflictAbort(what + target + "（已中止；可用 --on-conflict replace 或 skip）");
    case OnConflict::Ask: break;
    }
    auto& remembered = for_all_;
    if (remembered) {
        // One answer for every kind of question: a remembered "replace" merges
        // into an existing media folder rather than deleting it, and a
        // remembered "merge" replaces a file (and merges a draft folder).
        ConflictAnswer a = *remembered;
        if (whole_folder && a == ConflictAnswer::Replace) a = ConflictAnswer::Merge;
        if (!whole_folder && a == ConflictAnswer::Merge) a = ConflictAnswer::Replace;
        return {a, true};
    }
    end_bar();
    const char* choices = kind == ConflictKind::ReplaceFile   ? "  替换(r) / 跳过(s) / 取消(c)"
                          : kind == ConflictKind::MergeFolder ? "  合并(r) / 跳过(s) / 取消(c)"
                                                              : "  替换(r) / 合并(m) / 跳过(s) / 取消(c)";
    for (;;) {
        std::cerr << what << target << "\n  来源：" << source << "\n" << choices
                  << "，大写字母表示以后都这样处理：" << std::flush;
        std::string answer = read_answer();
        if (!std::cin || interrupt_signal()) {
            std::cerr << '\n';
            return {ConflictAnswer::Cancel, true};
        }
        if (answer.empty()) continue;
        const bool all = answer[0] >= 'A' && answer[0] <= 'Z';
        std::optional<ConflictAnswer> a;
        switch (answer[0] | 0x20) {
        case 'r': a = ConflictAnswer::Replace; break;
        case 'm':
            if (whole_folder) a = ConflictAnswer::Merge;
            break;
        case 's': a = ConflictAnswer::Skip; break;
        case 'c': a = ConflictAnswer::Cancel; break;
        default: break;
        }
        if (!a) continue;
        if (all) remembered = *a;
        return {*a, all};
    }
}

// One line from the terminal; gives up (leaving std::cin failed or the
// interrupt set) when the input ends or an interrupt arrives meanwhile.
std::string TerminalReporter::read_answer()
{
    std::string answer;
    while (std::cin.rdbuf()->in_avail() <= 0) {
        if (interrupt_signal()) return answer;
        if (wait_for_input(200)) break;
    }
    std::getline(std::cin, answer);
    return answer;
}

bool TerminalReporter::stop_requested()
{
    return interrupt_signal() != 0;
}

void TerminalReporter::skipped(const std::vector<Skipped>& list)
{
    for (const auto& s : list) {
        ++warnings_;
        line("警告：" + one_line(skipped_line(s)));
    }
}

bool TerminalReporter::progress(const CopyProgress& p)
{
    if (interrupt_signal()) {
        std::lock_guard l(m_);
        end_bar();
        return false;
    }
    if (!tty_) return true;
    if (p.step == ProgressStep::Flush) {
        // No share to show: the system does not tell how much is left.
        std::lock_guard l(m_);
        if (p.bytes_total > 0) {
            end_bar();
            return true;
        }
        if (terminal_resized()) columns_ = terminal_columns(2);
        std::cerr << kRedraw << flush_line(p, columns_) << '\r' << std::flush;
        bar_shown_ = true;
        return true;
    }
    if (p.bytes_total == 0) return true;
    std::lock_guard l(m_);
    const bool resized = terminal_resized();
    if (resized) columns_ = terminal_columns(2);
    // A few redraws a second are enough to read; the last one always shows.
    const auto now = std::chrono::steady_clock::now();
    const bool complete = p.bytes_done >= p.bytes_total;
    if (!resized && !complete && bar_shown_ && now - last_draw_ < std::chrono::milliseconds(50)) return true;
    const std::string text = bar_line(p, columns_);
    if (bar_shown_ && text == last_bar_ && !resized) return true;
    last_draw_ = now;
    last_bar_ = text;
    std::cerr << kRedraw << text << '\r' << std::flush;
    bar_shown_ = true;
    return true;
}

void TerminalReporter::open_folder(const std::string&) {}

}  // namespace clip::cli
