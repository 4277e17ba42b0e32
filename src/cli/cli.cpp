// cliptessa-cli's commands and their run. Works on config.ini and draft-preview in
// the per-user working folder (or -C DIR); never touches the tabs' settings
// sections. Paths on the command line are taken against the folder it was
// started in.
#include "cli/commandtable.h"
#include "cli/interrupts.h"
#include "cli/terminal.h"
#include "cli/terminalreporter.h"
#include "cli/textwrap.h"
#include "host/disksearch.h"
#include "host/drafts.h"
#include "core/errortext.h"
#include "host/folderrules.h"
#include "host/hosteditor.h"
#include "host/pathmanager.h"
#include "core/paths.h"
#include "core/platform.h"
#include "host/shortcutfile.h"
#include "core/workfolder.h"
#include "core/u8path.h"
#include "subtitles/subtitleexport.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/preflight.h"
#include "transfer/relink.h"
#include "transfer/pieces.h"
#include "transfer/zipunpack.h"
#include "transfer/verify.h"
#include "voice/clips.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace clip::cli {

namespace {

const char* const kVersion = "cliptessa-cli " CLIPTESSA_VERSION;

// A DRAFT holding one of these is a path, not a draft's name.
#ifdef _WIN32
const char* const kNameSeparators = "/\\";
#else
// A backslash is an ordinary character in a file name here, so only "/" marks a path.
const char* const kNameSeparators = "/";
#endif

std::string command_help(const Command& c)
{
    return std::string("用法：cliptessa-cli ") + c.synopsis + "\n" + c.help;
}

// The general help, put together from the command table, so a new row shows up in both lists
// without a change here. The text is returned unwrapped; run() breaks it to the terminal's width.
std::string usage()
{
    std::string text =
        "用法：cliptessa-cli [-C DIR] [--on-conflict ask|replace|skip|abort] COMMAND [OPTIONS] [ARGS]\n"
        "      cliptessa-cli help [COMMAND]\n"
        "\n"
        "  -C, --workdir DIR      存放 config.ini 和 draft-preview 的工作目录，不存在时创建\n"
#ifdef _WIN32
        "                         （默认：%CLIPTESSA_HOME%，否则 %APPDATA%\\cliptessa）\n"
#else
        "                         （默认：$CLIPTESSA_HOME，否则 ${XDG_DATA_HOME:-~/.local/share}/cliptessa）\n"
#endif
        "  --on-conflict ANSWER   复制遇到已存在的目标时的回答：ask（询问）、replace（替换/合并）、\n"
        "                         skip（跳过）、abort（中止）；默认在终端上询问，否则中止\n"
        "  -h, --help             显示帮助（help COMMAND 或 COMMAND --help 显示该命令的帮助）\n"
        "  --version              显示版本\n"
        "\n"
        "命令：\n";
    auto line = [](const Command& c) {
        std::string name = c.name;
        // Pads the name to a column of 11: "subtitles" has 9 letters and gets two blanks. resize()
        // also cuts, so a name of 11 letters or more would run into its summary or lose its end.
        name.resize(11, ' ');
        return "  " + name + c.summary + "\n";
    };
    for (const auto& c : commands()) text += line(c);
    // The help command is not in commands(), so its line is added by hand after the others.
    text += line(help_command()) + "\n用法一览：\n";
    for (const auto& c : commands()) text += std::string("  ") + c.synopsis + "\n";
    text +=
        "\n"
        "DRAFT 是草稿文件夹的路径，或 config.ini 中草稿根目录下的草稿名（几个根目录里有同名草稿时，按根目录的顺序\n"
        "取第一个，使用中的根目录在最前，并给出警告）。相对路径以启动命令时的目录为准。\n"
        "-o DIR 不存在时创建。\n"
        "创建的每个包、归档、导入的草稿或输出文件夹一完成就以绝对路径写一行到标准输出。\n"
        "pack、import、subtitles 和 voice 收到 SIGINT、SIGHUP 或 SIGTERM 时在下一块停止，清除临时文件并打印摘要；\n"
        "folders --search 则在一秒内停止查找，不改动 config.ini。\n"
        "退出状态：0 完成（跳过的在摘要中列出）；1 操作失败或回答了取消；2 用法错误；130 被中断（SIGTERM：143）。\n";
    return text;
}

// A mistake in the command line. run() prints it with a hint at --help and returns 2; it must be
// thrown as this type, since any other exception ends with 1 and no hint.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A well-formed command that cannot be carried out. It has no handler of its own: run() catches it
// as a std::exception and returns 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kNoFolders =
    "还没有设置工作文件夹（Draft、Cache、Resources）。请先运行 cliptessa-cli folders --search 查找，"
    "或在窗口程序中选择。";

}  // namespace

// One run of the program. run() reads the global options, finds the command's row, opens the
// store, makes the reporter and then calls the command through the row, so a command may count on
// row_ and reporter_ but on store_ only when its row has needs_settings. Each command returns the
// exit status, and reports a mistake or failure by throwing to run().
class Cli {
public:
    int run(std::vector<std::string> argv);

    // The commands, as the table runs them.
    int folders(std::vector<std::string> args);
    int drafts(std::vector<std::string> args);
    int pack(std::vector<std::string> args);
    int import(std::vector<std::string> args);
    int subtitles(std::vector<std::string> args);
    int voice(std::vector<std::string> args);
    int relink(std::vector<std::string> args);
    int verify(std::vector<std::string> args);

private:
    // Splits the command's own options (its row of the table) out of args;
    // returns the positional rest.
    std::vector<std::string> take(std::vector<std::string> args, std::map<std::string, std::string>& got);
    DraftGroup resolve_drafts(const std::vector<std::string>& names);
    std::string existing_folder(const std::string& option, const std::string& value);
    // The folder given with -o / --output, created when missing.
    std::string output_folder(std::map<std::string, std::string>& got);
    // The store on the working folder; subtitles and voice only read an
    // existing config.ini and never create one.
    void open_store(bool create);
    void need_folders();
    void refuse_beside_host_editor();
    // The summary of what did not finish, after the made paths were printed
    // one by one; the exit status (130/143 after an interrupt).
    int finish(const RunResult& result);
    // --check: the plan on standard output, the problems on standard error;
    // 1 when the run would be refused.
    int checked(const transfer::Preflight& check);

    fs::path workdir_;
    // Empty until a command is read, and emptied again when it turns out unknown: the hint after a
    // usage error names the command that stands here.
    std::string command_;
    // Points into the static table of commands(), which is not changed once built, so the pointer
    // stays good. Set before a command runs, as take() reads the options from it.
    const Command* row_ = nullptr;
    OnConflict policy_ = OnConflict::Ask;
    // Null for a command that needs no settings when the working folder has no config.ini; such a
    // command must test it before use.
    std::unique_ptr<PathManager> store_;
    // Made after the store is opened, so it is still null when an error comes from the arguments
    // or the store; the handlers in run() test for that.
    std::unique_ptr<TerminalReporter> reporter_;
};

// Sorts the arguments by the command's row: a flag is stored as "1", an option with a value under
// the spelling that was typed. "-o out" gives got["-o"] and "--output=out" gives got["--output"],
// so a caller has to look under both names. The last of several equal options wins, and an option
// not in the row is a usage error.
std::vector<std::string> Cli::take(std::vector<std::string> args, std::map<std::string, std::string>& got)
{
    std::vector<std::string> flags, valued;
    for (const Option& o : row_->options) {
        (o.takes_value ? valued : flags).push_back(o.name);
        if (o.alias) (o.takes_value ? valued : flags).push_back(o.alias);
    }
    std::vector<std::string> rest;
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument are no options and go to the positional rest; after
        // "--" so does everything, which lets a draft's name begin with "-".
        if (only_positional || a.empty() || a[0] != '-' || a == "-") {
            rest.push_back(a);
            continue;
        }
        if (a == "--") {
            only_positional = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        // Only the long form may carry its value after "=": "--split=4G" becomes "--split" and
        // "4G", cut at the first "=", so the value may hold more of them. "-o=out" stays whole and
        // matches no option.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        // A flag given a value, as in "--zip=1", fails this test and the next and ends as an
        // unknown option.
        if (std::find(flags.begin(), flags.end(), name) != flags.end() && !has_value) {
            got[name] = "1";
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (!has_value) {
                if (i + 1 >= args.size()) throw UsageError(name + " 缺少参数");
                // The next argument is the value whatever it looks like, even with a leading "-";
                // moving i on keeps it out of the positional rest.
                value = args[++i];
            }
            got[name] = value;
        } else {
            throw UsageError("未知选项：" + a);
        }
    }
    return rest;
}

// When both spellings were given, -o is used. Creates the missing parents too and returns the path
// absolute, as the paths printed later are.
std::string Cli::output_folder(std::map<std::string, std::string>& got)
{
    const std::string value = got.count("-o") ? got["-o"] : got["--output"];
    if (value.empty()) throw UsageError("缺少 -o DIR");
    std::error_code ec;
    fs::create_directories(to_path(value), ec);
    // Judged by whether a folder stands there now, not by what the creating call returned: a
    // folder that was there before is as good, while a plain file of that name is a failure.
    if (!fs::is_directory(to_path(value), ec))
        throw Failure("-o " + value + "：无法创建输出文件夹" + (ec ? "：" + system_error_text(ec) : std::string()));
    return make_absolute(value);
}

// With `create` the working folder is made first, because the store writes its config.ini there.
// Without it a missing config.ini leaves store_ null, and drafts can then be named by path or by a
// shortcut in draft-preview, but not looked up in the Draft roots.
void Cli::open_store(bool create)
{
    std::error_code ec;
    if (!create && !fs::exists(workdir_ / "config.ini", ec)) return;
    if (create) make_work_folder(workdir_);
    store_ = std::make_unique<PathManager>(workdir_);  // creates config.ini when it is missing
}

// Turns a run's result into the exit status. A complete run prints no summary, having reported its
// paths already; otherwise the finished and unfinished items are listed.
int Cli::finish(const RunResult& result)
{
    // Told by what the run did, never by a signal that came after its last
    // step: the status then already said that everything was done.
    if (!result.complete()) {
        std::string text = result.interrupted ? std::string("已中断（") + interrupt_name() + "）。" : std::string();
        text += "已完成 " + std::to_string(result.paths.size()) + " 个";
        for (const auto& m : result.paths) text += "\n  完成：" + make_absolute(m);
        for (const auto& u : result.unfinished) text += "\n  未完成：" + u;
        reporter_->status("摘要：" + text);
    }
    // Asked before `cancelled`, so a run marked as both returns the signal's status and not 1.
    if (result.interrupted) return interrupt_status();
    return result.cancelled ? 1 : 0;
}

// The plan and the problems go to different streams, so the plan can be piped on its own. Warnings
// alone still give 0; only check.failed() makes it 1.
int Cli::checked(const transfer::Preflight& check)
{
    // Closes the progress bar first, or the plan's first line could land on the bar's line.
    reporter_->end_bar();
    std::cout << check.plan_text() << std::flush;
    if (!check.problems.empty()) std::cerr << check.problem_text() << "\n";
    if (check.failed()) {
        std::cerr << "写入前检查未通过：运行时不会写入任何文件\n";
        return 1;
    }
    std::cerr << (check.problems.empty() ? "写入前检查通过\n" : "写入前检查通过，但有警告：运行时会询问是否继续\n");
    return 0;
}

// For commands that copy into or out of the working folders. Reading the settings is not enough:
// the first folder of each of the three kinds, the one in use, must also exist now, as a disk may
// have been unplugged since it was saved. The first one missing ends the loop. Needs store_, so
// only commands with needs_settings may call it.
void Cli::need_folders()
{
    bool ok = store_->read_path();
    for (int k = 0; ok && k < 3; ++k) {
        std::error_code ec;
        if (!fs::is_directory(to_path(store_->first(k)), ec)) ok = false;
    }
    if (!ok) throw Failure(kNoFolders);
}

// Turns a refusal, if there is one, into a Failure with its text. Commands call it before they
// change drafts or copy them, and leave it out where nothing is written to a draft.
void Cli::refuse_beside_host_editor()
{
    if (auto refusal = host_editor_refusal()) throw Failure(*refusal);
}

// The counterpart of output_folder() for folders that are read or must already be there: nothing
// is created, and a missing one is a usage error named after `option`. An empty value, as from
// "--media=", is told apart from a wrong path.
std::string Cli::existing_folder(const std::string& option, const std::string& value)
{
    if (value.empty()) throw UsageError("缺少 " + option + " DIR");
    std::error_code ec;
    if (!fs::is_directory(to_path(value), ec)) throw UsageError(option + " " + value + "：路径无效，请检查路径是否存在！");
    return make_absolute(value);
}

// A draft folder's path, or a draft's name in the Draft roots: the root in use
// (the first that holds it) wins, with a warning naming the other folders of that name.
DraftGroup Cli::resolve_drafts(const std::vector<std::string>& names)
{
    if (names.empty()) throw UsageError("缺少 DRAFT");
    std::vector<std::string> roots;
    // Subtitles, voice and relink may come here without a store; the roots then stay empty and the
    // name lookup below finds nothing in them.
    if (store_) {
        store_->read_path();
        roots = store_->list(kDraftRoots);
    }
    DraftGroup group;
    for (const auto& n : names) {
        std::error_code ec;
        // A path is tried first, so a folder "Trip" in the folder the program was started in wins
        // over a draft "Trip" in a Draft root, without a warning.
        if (fs::is_directory(to_path(n), ec)) {
            group.push_back(make_absolute(n));
            continue;
        }
        std::vector<std::string> found;
        // Only a bare name is looked up. "." and ".." hold no separator but would name the root
        // itself or the folder above it.
        if (n.find_first_of(kNameSeparators) == std::string::npos && n != "." && n != "..")
            for (const auto& r : roots) {
                // The order of the roots is kept in `found`, which makes its front the draft of
                // the root in use. The same candidate is kept once, so a root listed twice does
                // not raise the warning about several drafts.
                const std::string candidate = r + platform::kSeparator + n;
                if (fs::is_directory(to_path(candidate), ec) &&
                    std::find(found.begin(), found.end(), candidate) == found.end())
                    found.push_back(candidate);
            }
        // A shortcut's name in draft-preview (what completion offers): the
        // way to name a draft of the same name in a later Draft root.
        if (found.empty() && n.find_first_of(kNameSeparators) == std::string::npos && n != "." && n != "..") {
            // The shortcut's file name is the draft's name plus ".lnk", so "Trip" is looked for as
            // draft-preview/Trip.lnk.
            const fs::path link = workdir_ / "draft-preview" / to_path(n + ".lnk");
            if (fs::is_regular_file(link, ec)) {
                try {
                    const std::string target = read_shortcut(link);
                    // A shortcut may outlive its draft: one whose target is gone counts as not
                    // found. So does one that cannot be read, which is why the exception is
                    // dropped; the error below then names the draft as the user typed it.
                    if (fs::is_directory(to_path(target), ec)) found.push_back(target);
                } catch (const std::exception&) {
                }
            }
        }
        if (found.empty()) throw UsageError(n + "：不是草稿文件夹，也不是已知的草稿名");
        if (found.size() > 1) {
            // Starts at 1 because the front is the one used; the warning lists the rest with their
            // full paths, which the user can type to choose another.
            std::string others;
            for (std::size_t i = 1; i < found.size(); ++i) others += (i > 1 ? "、" : "") + found[i];
            reporter_->warning("草稿名不唯一", "有多个名为“" + n + "”的草稿，使用 " + found.front() + "；其他的是 " +
                                                   others + "。要用其他的，请写出草稿文件夹的完整路径。");
        }
        // Never reached with an empty `found`, so the group holds one folder for each name, in the
        // order given.
        group.push_back(found.front());
    }
    return group;
}

namespace {

// Sets `stop` once an interrupt has arrived, from a thread of its own: the
// search's walking threads may be held by the system in a folder that does
// not answer, and must not be the ones to hear of it.
class InterruptWatch {
public:
    // Atomic because this thread writes it while the search's threads read it; the search gets its
    // address, so the watch has to live until the search has returned.
    std::atomic<bool> stop{false};
    InterruptWatch()
        : thread_([this] {
              // Nothing notifies cv_ when a signal comes, so the signal is polled every 20 ms; the
              // condition variable is there to let the destructor end the wait at once.
              std::unique_lock lock(m_);
              while (!done_ && !interrupt_signal()) cv_.wait_for(lock, std::chrono::milliseconds(20));
              // The loop also ends through done_, when the search is over; without a signal `stop`
              // stays false.
              if (interrupt_signal()) stop = true;
          })
    {
    }
    ~InterruptWatch()
    {
        {
            // Set under the mutex, so the change cannot fall between the thread's test of done_
            // and its wait and be missed. The lock is given back before join(), as the thread
            // needs it to leave its wait.
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    // Members are built in the order they are declared, and the thread uses the mutex, the
    // condition variable and done_ from its first step.
    std::thread thread_;  // last: it starts once the rest is there
};

// Whether `path` is a folder, asked on a thread of its own, which a root on a
// mount that stopped answering holds instead of the program; nullopt when no
// answer came within `bound` or an interrupt came first.
std::optional<bool> is_folder_within(const std::string& path, std::chrono::seconds bound)
{
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        std::optional<bool> folder;
    };
    // Shared, because the detached thread may still be waiting in the system after this function
    // has returned; its late answer must go to memory that still exists. For the same reason the
    // thread holds its own copy of the path.
    const auto answer = std::make_shared<Answer>();
    std::thread([answer, path] {
        std::error_code ec;
        // Asked before the lock is taken. With the mutex held during this call, the waiting side
        // could not wake from its wait and the time limit would have no effect.
        const bool folder = fs::is_directory(to_path(path), ec);
        std::lock_guard lock(answer->m);
        answer->folder = folder;
        answer->cv.notify_all();
    }).detach();
    // The steady clock does not jump when the system time is set, so the limit keeps its length.
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(answer->m);
    // Wakes every 20 ms to look for a signal and the deadline, or sooner when the answer is in; a
    // spurious wake only tests again.
    while (!answer->folder && !interrupt_signal() && std::chrono::steady_clock::now() < until)
        answer->cv.wait_for(lock, std::chrono::milliseconds(20));
    return answer->folder;
}

}  // namespace

// Without --search it lists the saved folders. With it, each given root is first checked within a
// time limit, then the disks are walked, and the listing at the end shows what the search saved.
// An interrupt leaves through an early return with the signal's status and prints no listing.
int Cli::folders(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    auto rest = take(args, got);
    if (!got.count("--search") && !rest.empty()) throw UsageError("多余的参数：" + rest.front());
    store_->read_path();
    if (got.count("--search")) {
        auto* rep = reporter_.get();
        // Before the first root is asked, because even that question can take until the time limit
        // and must be open to an interrupt.
        catch_interrupts();
        std::vector<std::string> roots;
        for (const auto& r : rest) {
            const std::optional<bool> folder = is_folder_within(r, std::chrono::seconds(kGiveUpSeconds));
            // No answer has two causes: an interrupt ends the command, whereas a root that ran out
            // of time is warned about and passed over. The signal has to be tested first, or an
            // interrupt would be reported as a folder that does not answer.
            if (!folder && interrupt_signal()) {
                std::cerr << "已中断（" << interrupt_name() << "）。查找未开始，config.ini 未改动。\n" << std::flush;
                return interrupt_status();
            }
            if (!folder) {
                rep->warning("文件夹没有响应", given_up_text(r));
                continue;
            }
            if (!*folder) throw UsageError(r + "：不是文件夹");
            roots.push_back(make_absolute(r));
        }
        // Tests what was typed, not what is left in `roots`: when all the given roots were passed
        // over, the list stays empty and is not replaced by every volume.
        if (rest.empty()) roots = platform::volumes();
        // Lives to the end of this block, past auto_search(), which holds a pointer to its flag.
        const InterruptWatch watch;
        bool saved = false;
        clip::auto_search(
            *store_, roots, [rep, &saved](const std::string& t) {
                // This exact text is how the search tells that it finished, and `saved` hangs on
                // it: if the search's wording changes, it has to change here too, or a finished
                // search is reported as interrupted. Its other texts are dropped.
                if (t != "自动查找完毕") return;
                saved = true;
                rep->status(t);
            },
            &watch.stop, nullptr, [rep](const std::string& text) { rep->warning("文件夹没有响应", text); });
        if (!saved) {
            std::cerr << "已中断（" << interrupt_name() << "）。查找未完成，config.ini 未改动。\n" << std::flush;
            return interrupt_status();
        }
    }
    // Kinds in the order 0, 1, 2, and within each the store's order, so the folder in use comes
    // first; a tab separates the fields because a path may hold blanks.
    for (int k = 0; k < 3; ++k)
        for (const auto& p : store_->list(k)) std::cout << kind_name(k) << '\t' << p << '\n';
    std::cout << std::flush;
    return 0;
}

// Rebuilds the shortcuts, then lists the folders from the disk itself, so a draft whose shortcut
// could not be made is warned about and still listed.
int Cli::drafts(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    if (auto rest = take(args, got); !rest.empty()) throw UsageError("多余的参数：" + rest.front());
    // Asks less than need_folders(): the settings must be there, but a root that is missing now
    // only drops out of the listing.
    if (!store_->read_path()) throw Failure(kNoFolders);
    for (const auto& skipped : store_->collect_draft())
        reporter_->warning("部分草稿无法选取", "无法建立快捷方式：" + skipped);
    for (const auto& root : store_->list(kDraftRoots)) {
        std::error_code ec;
        std::vector<std::string> names;
        // The error code forms keep a root that cannot be opened from throwing: its loop does not
        // start and the next root is listed.
        for (fs::directory_iterator it(to_path(root), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) names.push_back(from_path(it->path().filename()));
        // A directory gives its entries in no set order. Sorting is done within a root, so the
        // roots keep their own order.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) std::cout << n << '\t' << root << platform::kSeparator << n << '\n';
    }
    std::cout << std::flush;
    return 0;
}

// Reads the drafts and options first, then parts in two: --check plans and prints, the real run
// refuses beside the editor, tests the folders and packs. Both use the same options, so the plan
// fits the run that would follow.
int Cli::pack(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    auto rest = take(args, got);
    transfer::PackOptions o;
    o.group = resolve_drafts(rest);
    // The check alone makes nothing, not even the output folder.
    const std::string given_output = got.count("-o") ? got["-o"] : got["--output"];
    // output_folder() makes this test for the real run; the check does not call it and has to make
    // its own.
    if (got.count("--check") && given_output.empty()) throw UsageError("缺少 -o DIR");
    o.export_dir = got.count("--check") ? make_absolute(given_output) : output_folder(got);
    o.only_index = got.count("--index-only");
    o.zip = got.count("--zip");
    o.verify_written = got.count("--verify-written");
    if (got.count("--split")) {
        // No value comes back for a text that is not a size, and the message quotes what was
        // typed. Without --split, o.split keeps its default.
        const auto limit = transfer::parse_size(got["--split"]);
        if (!limit) throw UsageError("--split 需要一个大小，例如 4G、100M 或 1048576：" + got["--split"]);
        o.split = *limit;
    }
    // Stands before the editor's refusal, so a pack can be checked while the editor is open.
    if (got.count("--check")) {
        need_folders();
        return checked(transfer::preflight_pack(*store_, o, *reporter_));
    }
    refuse_beside_host_editor();
    need_folders();
    // Called once the arguments and folders are in order, just before the long work; finish() then
    // gives an interrupted run its own status.
    catch_interrupts();
    return finish(transfer::pack_drafts(*store_, o, *reporter_));
}

// Takes a single path and finds the drafts below it. The folders are tested before the media
// folder and the scan, since both use the store: the default media folder comes from its Cache
// folder and the scan is given its Draft roots.
int Cli::import(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    auto rest = take(args, got);
    if (rest.empty()) throw UsageError("缺少 PATH");
    if (rest.size() > 1) throw UsageError("多余的参数：" + rest[1]);
    std::error_code ec;
    // A file must have both a zip's name and be a regular file; the name alone would let a missing
    // archive through to the scan.
    if (!fs::is_directory(to_path(rest[0]), ec) && !(transfer::has_zip_suffix(rest[0]) && fs::is_regular_file(to_path(rest[0]), ec)))
        throw UsageError(rest[0] + "：不是文件夹，也不是 .zip 包");
    // Stands before --check is looked at, so here, unlike in pack, the check is refused too.
    refuse_beside_host_editor();
    need_folders();
    transfer::ImportOptions o;
    if (got.count("--media")) {
        // A folder named by the user must exist: a mistyped path is an error rather than a new
        // folder full of media.
        o.media_dir = existing_folder("--media", got["--media"]);
    } else {
        o.media_dir = make_default_media_folder(*store_);
    }
    o.only_index = got.count("--index-only");
    o.group = transfer::scan_for_drafts(make_absolute(rest[0]), store_->list(kDraftRoots));
    // The path was valid but holds no draft, so this is a failure with status 1 and not a usage
    // error.
    if (o.group.empty()) throw Failure(rest[0] + "：未找到草稿文件！");
    if (got.count("--check")) return checked(transfer::preflight_import(*store_, o, *reporter_));
    catch_interrupts();
    return finish(transfer::import_drafts(*store_, o, *reporter_));
}

// Exports from the drafts' own folders and needs no working folders, so it calls neither
// need_folders() nor the editor's refusal.
int Cli::subtitles(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    auto rest = take(args, got);
    subtitles::SubtitleOptions o;
    if (got.count("--srt-text")) {
        // Only "plain" changes an option; "markup" is the default and is accepted so that it can
        // be asked for by name. Any other word, the empty one included, is a usage error.
        const std::string& form = got["--srt-text"];
        if (form == "plain") o.srt_plain = true;
        else if (form != "markup") throw UsageError("--srt-text 只接受 markup 或 plain：" + form);
        got["--srt"] = "1";  // asking for a form of the SRT file asks for the file
    }
    o.group = resolve_drafts(rest);
    o.export_dir = output_folder(got);
    // Read after the --srt-text step above, which may have added "--srt": "--srt-text plain" alone
    // still writes an SRT file.
    o.srt = got.count("--srt");
    o.lrc = got.count("--lrc");
    o.font = got.count("--fonts");
    catch_interrupts();
    return finish(subtitles::export_subtitles(o, *reporter_));
}

// The same course as subtitles with no options but the output folder: names are resolved before
// the folder is made, so a mistyped draft leaves no empty folder behind.
int Cli::voice(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    auto rest = take(args, got);
    voice::VoiceOptions o;
    o.group = resolve_drafts(rest);
    o.export_dir = output_folder(got);
    catch_interrupts();
    return finish(voice::export_voice(o, *reporter_));
}

// Checks each package in turn and goes on after a bad one. `whole` only ever turns false, so with
// three packages of which the second is damaged all three get their verdict and the status is 1.
int Cli::verify(std::vector<std::string> args)
{
    std::map<std::string, std::string> got;
    const std::vector<std::string> packages = take(std::move(args), got);
    if (packages.empty()) throw UsageError("缺少 PACKAGE");
    std::error_code ec;
    // Where a zipped package is unpacked for its check.
    const std::string scratch = from_path(fs::temp_directory_path(ec));
    bool whole = true;
    for (const auto& given : packages) {
        const std::string package = make_absolute(given);
        transfer::PackageCheck check;
        try {
            check = transfer::verify_package(package, scratch, *reporter_);
        } catch (const FileError& e) {
            // A package that cannot be read at all is reported as a line of standard output like a
            // damaged file, and the loop continues with the next.
            reporter_->end_bar();
            std::cout << e.file() << "：" << e.cause() << "\n";
            whole = false;
            continue;
        }
        reporter_->end_bar();
        for (const auto& line : check.problems) std::cout << line << "\n";
        for (const auto& file : check.cancelled) std::cout << file << "：打包时取消了复制，包中没有这个文件\n";
        // The verdict goes to standard error, which is not held back; without the flush it could
        // appear above the lines it sums up.
        std::cout.flush();
        // One verdict per package, the gravest first: without a manifest nothing was compared, so
        // an empty problem list must not pass for whole; damage comes before files left out when
        // packing. A package is whole only when it has a manifest, no problem and no cancelled
        // copy.
        if (!check.has_manifest) {
            std::cerr << given << "：该草稿包没有校验清单，无法校验\n";
            whole = false;
        } else if (!check.problems.empty()) {
            std::cerr << given << "：已损坏（" << check.problems.size() << " 个文件有问题）\n";
            whole = false;
        } else if (!check.cancelled.empty()) {
            std::cerr << given << "：不完整（打包时取消了 " << check.cancelled.size() << " 个素材文件的复制）\n";
            whole = false;
        } else {
            std::cerr << given << "：完好\n";
        }
    }
    return whole ? 0 : 1;
}

// Reads its arguments itself, because take() keeps one value for an option while --search takes
// several folders. The option names stand here and in the command's row, so a new option needs
// both.
int Cli::relink(std::vector<std::string> args)
{
    // DRAFT first; every other plain argument after --search is a folder to search.
    std::vector<std::string> names, folders;
    // `searching` decides where a plain argument goes and is not turned off again: "Trip --search
    // /a /b --dry-run" gives the name Trip, the folders /a and /b and a dry run. A draft named
    // after --search would be taken for a folder.
    bool dry_run = false, searching = false, only_positional = false;
    for (const auto& a : args) {
        if (!only_positional && a == "--") {
            only_positional = true;
        } else if (!only_positional && a == "--dry-run") {
            dry_run = true;
        } else if (!only_positional && a == "--search") {
            searching = true;
        } else if (!only_positional && a.rfind("--search=", 0) == 0) {
            searching = true;
            // "--search=" is 9 characters long. An empty rest is kept as an empty folder, which
            // existing_folder() refuses below.
            folders.push_back(a.substr(9));
        } else if (!only_positional && a.size() > 1 && a[0] == '-') {
            throw UsageError("未知选项：" + a);
        } else {
            (searching ? folders : names).push_back(a);
        }
    }
    if (names.size() > 1) throw UsageError("多余的参数：" + names[1]);
    // Throws when no name was given, so the group has a front to take.
    const DraftGroup group = resolve_drafts(names);
    if (folders.empty()) throw UsageError("缺少 --search FOLDER");
    transfer::RelinkOptions o;
    o.draft = group.front();
    o.dry_run = dry_run;
    // Each folder is tested before the search begins, so one wrong path stops the command before
    // the draft is touched.
    for (const auto& f : folders) o.search.push_back(existing_folder("--search", f));
    // A dry run leaves the draft as it is and may therefore run beside the editor.
    if (!dry_run) refuse_beside_host_editor();
    catch_interrupts();
    const transfer::RelinkResult result = transfer::relink_draft(o, *reporter_);
    // A stopped run prints neither list nor summary. Its status is the signal's when one came,
    // else 1.
    if (result.stopped) return interrupt_signal() ? interrupt_status() : 1;
    std::cout << transfer::relink_details(result, dry_run) << "摘要：" << transfer::relink_summary(result)
              << (dry_run ? "（试运行，草稿未改动）" : "") << '\n'
              << std::flush;
    return interrupt_signal() ? interrupt_status() : 0;
}

// Reads the whole command line once, taking out the global options and leaving the rest to the
// command. Help and version return before the working folder is touched. What a command throws
// ends here as a message and a status, so no std::exception leaves this function.
int Cli::run(std::vector<std::string> argv)
{
    std::string workdir;
    std::vector<std::string> args;
    bool help = false;
    try {
        // Global options may stand before or after the command.
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& a = argv[i];
            // The option named as it was typed: "-C 缺少参数".
            auto value = [&] {
                // Gives the text after "=" or else the next argument, moving i on so that the loop
                // does not read it again: "-C dir pack" sets the folder to dir and goes on at
                // pack.
                if (auto eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) return a.substr(eq + 1);
                if (i + 1 >= argv.size()) throw UsageError(a + " 缺少参数");
                return argv[++i];
            };
            if (a == "-C" || a == "--workdir" || a.rfind("--workdir=", 0) == 0) {
                workdir = value();
            } else if (a == "--on-conflict" || a.rfind("--on-conflict=", 0) == 0) {
                const std::string v = value();
                if (v == "ask") policy_ = OnConflict::Ask;
                else if (v == "replace") policy_ = OnConflict::Replace;
                else if (v == "skip") policy_ = OnConflict::Skip;
                else if (v == "abort") policy_ = OnConflict::Abort;
                else throw UsageError("--on-conflict 只接受 ask、replace、skip 或 abort：" + v);
            } else if (a == "-h" || a == "--help") {
                // Only noted, since the command may still follow: "--help pack" and "pack --help"
                // show the same text.
                help = true;
            } else if (a == "--version") {
                std::cout << kVersion << '\n';
                // Returns at once, so arguments after --version are not read or checked.
                return 0;
            } else if (command_.empty() && !a.empty() && a[0] != '-') {
                // The first plain word is the command; later ones are its arguments, along with
                // the options not known here, which the command judges itself.
                command_ = a;
            } else if (command_.empty() && a != "--") {
                throw UsageError("未知选项：" + a);
            } else {
                args.push_back(a);
            }
        }
        // "help pack" is turned into "pack --help": the word after help becomes the command and
        // the branch below prints it.
        if (command_ == kHelpCommand) {
            if (args.size() > 1) throw UsageError("多余的参数：" + args[1]);
            help = true;
            command_ = args.empty() ? std::string() : args.front();
            if (!command_.empty() && !find_command(command_)) {
                const std::string unknown = command_;
                // Cleared before the throw, so that the hint says 'cliptessa-cli --help' and not
                // the unknown word; the name is saved first for the message.
                command_.clear();
                throw UsageError("未知命令：" + unknown);
            }
        }
        if (help) {
            // Broken at word boundaries for the terminal, or for 80 columns.
            const Command* c = find_command(command_);
            const int columns = terminal_columns(1);
            std::cout << wrap_text(c ? command_help(*c) : usage(), std::size_t(columns > 0 ? columns : 80));
            return 0;
        }
        if (command_.empty()) throw UsageError("缺少命令");
        row_ = find_command(command_);
        if (!row_) {
            const std::string unknown = command_;
            command_.clear();  // the hint points at the general help
            throw UsageError("未知命令：" + unknown);
        }

        // Made absolute once here, so each file in it is reached by a full path.
        workdir_ = workdir.empty() ? default_work_folder() : to_path(make_absolute(workdir));
        std::error_code ec;
        // A folder that does not exist yet is accepted: a command that needs settings creates it
        // in open_store(), the others do without.
        if (fs::exists(workdir_, ec) && !fs::is_directory(workdir_, ec))
            throw UsageError("-C " + from_path(workdir_) + "：不是文件夹");
        open_store(row_->needs_settings);
        reporter_ = std::make_unique<TerminalReporter>(policy_);
        // The row holds a pointer to a member function, called on this object. It is null only in
        // help_command(), which find_command() does not search.
        return (this->*row_->run)(std::move(args));
    } catch (const UsageError& e) {
        // Ends a bar that the failed command left open, so that the message starts on its own
        // line.
        if (reporter_) reporter_->end_bar();
        std::cerr << "cliptessa-cli: " << e.what() << "\n";
        std::cerr << "试试 'cliptessa-cli " << (command_.empty() ? "" : command_ + " ") << "--help'。\n";
        return 2;
    } catch (const std::exception& e) {
        if (reporter_) reporter_->end_bar();
        std::cerr << "cliptessa-cli: " << error_text(e) << "\n";
        return 1;
    }
}

// The table that drives the program: run() takes needs_settings and the member to call from a row,
// take() its options, and the help its texts. A command added here is found, parsed and listed
// without further changes, except that relink reads its own options.
const std::vector<Command>& commands()
{
    // Built on the first call and kept to the end of the program, so pointers to its rows may be
    // stored. The fields have to be written in the order the struct declares them.
    static const std::vector<Command> table = {
        {.name = "folders",
         .summary = "列出或查找 Draft、Cache、Resources 文件夹",
         .synopsis = "folders [--search [ROOT...]]",
         .help = "  列出 Draft、Cache、Resources 文件夹（每行：种类<TAB>路径，使用中的在前）。\n"
                 "  --search  在所有磁盘（或只在 ROOT 下）自动查找这三种文件夹，保存并列出结果。\n",
         .needs_settings = true,
         .options = {{.name = "--search", .about = "search the disks"}},
         .run = &Cli::folders,
         .about = "list or search the working folders",
         .operands = Operands::Folders,
         .operand_name = "root",
         .manual = R"(List the Draft, Cache and Resources folders, the ones in use first.
With
.BR \-\-search ,
walk every disk (or only the given folders) for them, save and list them.)"},
        {.name = "drafts",
         .summary = "列出所有草稿（名称<TAB>文件夹），重建 draft-preview",
         .synopsis = "drafts",
         .help = "  列出每个草稿根目录下的草稿（每行：名称<TAB>文件夹），并重建 draft-preview。\n",
         .needs_settings = true,
         .options = {},
         .run = &Cli::drafts,
         .about = "list every draft",
         .manual = R"(List every draft of every Draft root as
.I name<TAB>folder
and rebuild
.IR draft\-preview .)"},
        {.name = "pack",
         .summary = "把草稿连同本地素材打包（文件夹或 zip）",
         .synopsis = "pack DRAFT... -o DIR [--index-only] [--zip] [--split SIZE] [--check] [--verify-written]",
         .help = "  把草稿连同本地素材打包到 DIR：每个草稿一个包文件夹。\n"
                 "  写入前先检查目标磁盘（剩余空间、文件系统的文件大小和名称限制），有错误时不写入任何文件。\n"
                 "  --index-only      仅导出索引（不复制素材）\n"
                 "  --zip             打包为单文件（zip）\n"
                 "  --split SIZE      包中每个文件都小于 SIZE（如 4G、100M）：达到 SIZE 的素材分段存放\n"
                 "                    （<名称>.001、.002……，导入时拼合并校验），zip 包分卷\n"
                 "                    （<包>.zip.001、.002……，可用 cat 或 copy /b 合并，7-Zip 可直接打开）\n"
                 "  --check           只做写入前检查：在标准输出列出将写入的内容、位置和大小，问题写到标准错误\n"
                 "  --verify-written  写完后从磁盘（不经缓存）读回整个包并与校验清单比较（多读一遍包）\n",
         .needs_settings = true,
         .options = {{.name = "--output", .alias = "-o", .takes_value = true, .about = "output folder"},
                     {.name = "--index-only", .about = "leave the media out"},
                     {.name = "--zip", .about = "one zip archive per draft"},
                     {.name = "--split", .takes_value = true, .about = "keep every file under SIZE (4G, 100M)",
                      .value_name = "size"},
                     {.name = "--check", .about = "only check the target, write nothing"},
                     {.name = "--verify-written", .about = "read the package back from the disk"}},
         .run = &Cli::pack,
         .about = "pack drafts",
         .operands = Operands::Drafts,
         .operand_name = "draft",
         .manual = R"(Pack each draft with its local media into a package folder in
.I DIR
(or a zip archive with
.BR \-\-zip ).
.B \-\-index\-only
leaves the media out.
Before anything is written the target is checked: free space, the largest
file its file system holds (FAT32: under 4 GiB), names it cannot hold or
keeps apart only by case, and name lengths; an error writes nothing.
.B \-\-check
runs that check alone and lists what would be written where, with sizes.
.B \-\-verify\-written
reads every file of the finished package back from the disk, not from the
cache, and compares it with the manifest before the package is published.
.BI \-\-split " SIZE"
keeps every file of the package under
.I SIZE
(such as 4G or 100M, in units of 1024): a media file of that size or more
travels as numbered pieces beside its place
.RI ( name .001,
.IR name .002,
\&...), which the import joins and checks against the whole file's hash, and
a zip package that large is written as volumes of one archive
.RI ( package .zip.001,
\&...) that
.B cat
joins and the import reads as one.)"},
        {.name = "import",
         .summary = "导入已打包的草稿（包文件夹或 .zip）",
         .synopsis = "import PATH [--media DIR] [--index-only] [--check]",
         .help = "  导入 PATH 下找到的每个已打包草稿（PATH 可以是包文件夹、其中的草稿文件夹、更上层的文件夹，\n"
                 "  或打包得到的 .zip 文件；文件夹中的 .zip 包也会被找到）。\n"
                 "  --media DIR   素材存放位置（默认：第一个 Cache 文件夹下的 metas）\n"
                 "  写入前先检查草稿根目录和素材文件夹所在的磁盘，有错误时不写入任何文件。\n"
                 "  --index-only  仅导入索引（不放置素材）\n"
                 "  --check       只做写入前检查：在标准输出列出将写入的内容、位置和大小，问题写到标准错误\n",
         .needs_settings = true,
         .options = {{.name = "--media", .takes_value = true, .about = "media folder"},
                     {.name = "--index-only", .about = "leave the media out"},
                     {.name = "--check", .about = "only check the targets, write nothing"}},
         .run = &Cli::import,
         .about = "import packages",
         .operands = Operands::Folders,
         .operand_name = "package folder",
         .one_operand = true,
         .manual = R"(Import every packaged draft found under
.IR PATH :
rewrite its paths to this machine's folders, copy it into the Draft root in use
and place its media in
.I DIR
(default: the folder
.I metas
in the Cache folder in use).
The Draft root's and the media folder's disks are checked first as for
.BR pack ;
.B \-\-check
runs that check alone.)"},
        {.name = "subtitles",
         .summary = "导出字幕和歌词（TXT、SRT、LRC），可连同字体",
         .synopsis = "subtitles DRAFT... -o DIR [--srt] [--srt-text markup|plain] [--lrc] [--fonts]",
         .help = "  导出字幕：总是写纯文本文件；--srt 写 SRT 字幕，--lrc 写 LRC 歌词，--fonts 连同字体导出。\n"
                 "  --srt-text markup  SRT 保留剪辑软件的格式标记（默认；隐含 --srt）\n"
                 "  --srt-text plain   SRT 只写纯文本（与 TXT、LRC 相同），播放器和视频网站可直接使用\n",
         .needs_settings = false,
         .options = {{.name = "--output", .alias = "-o", .takes_value = true, .about = "output folder"},
                     {.name = "--srt", .about = "SRT subtitles"},
                     {.name = "--srt-text",
                      .takes_value = true,
                      .about = "text of the SRT file",
                      .choices = "markup plain",
                      .value_name = "form"},
                     {.name = "--lrc", .about = "LRC lyrics"},
                     {.name = "--fonts", .about = "copy the fonts"}},
         .run = &Cli::subtitles,
         .about = "export subtitles",
         .operands = Operands::Drafts,
         .operand_name = "draft",
         .manual = R"(Export each draft's subtitles and lyrics as a text file, and as SRT, LRC and
with their fonts when asked.
The SRT file keeps the editor's markup
.RB ( markup ,
the default);
.B \-\-srt\-text plain
writes the plain text that the text and LRC files hold, which players and
video sites show as it is (and implies
.BR \-\-srt ).)"},
        {.name = "voice",
         .summary = "把草稿的配音收集为 WAV 文件",
         .synopsis = "voice DRAFT... -o DIR",
         .help = "  把草稿的配音收集为 WAV 文件，每个草稿一个文件夹。\n",
         .needs_settings = false,
         .options = {{.name = "--output", .alias = "-o", .takes_value = true, .about = "output folder"}},
         .run = &Cli::voice,
         .about = "collect voice clips",
         .operands = Operands::Drafts,
         .operand_name = "draft",
         .manual = "Collect each draft's text-to-speech clips as WAV files."},
        {.name = "relink",
         .summary = "在指定文件夹中查找草稿缺失的素材并重新链接",
         .synopsis = "relink DRAFT --search FOLDER... [--dry-run]",
         .help = "  为草稿中不存在的素材、字体和配音文件，在 FOLDER 下（含子文件夹，不跟随链接）查找同名文件：\n"
                 "  只找到一个（或几个内容相同的）时改为链接到它；找到几个不同的或没找到时列出，不改动。\n"
                 "  每行一项写到标准输出，最后一行是摘要：已链接、有歧义、未找到。\n"
                 "  --dry-run  只列出将要做的改动，不改动草稿\n",
         .needs_settings = false,
         .options = {{.name = "--search", .takes_value = true, .about = "folders to search"},
                     {.name = "--dry-run", .about = "only list what would change"}},
         .run = &Cli::relink,
         .about = "find a draft's missing files",
         // The draft, then the folders after --search: names and folders both.
         .operands = Operands::Drafts,
         .operand_name = "draft or folder",
         .manual = R"(For each media file, font and voice clip that the draft names but that does
not exist, look for a file of the same name in the folders (sub-folders
included, links not followed). One file found, or several of the same size
whose first and last MiB are equal, is linked: the draft's files are
rewritten in one pass. Several different files, or none, are listed with
their sizes and times and left as they are. One line per entry goes to
standard output, then the summary (linked, ambiguous, not found).
.B \-\-dry\-run
only lists what would change.)"},
        {.name = "verify",
         .summary = "按校验清单检查草稿包是否完好（不导入）",
         .synopsis = "verify PACKAGE...",
         .help = "  按包中的校验清单检查每个 PACKAGE（包文件夹、其中的草稿文件夹或 .zip 包）的每个文件的大小和\n"
                 "  XXH3-128 校验值：每个损坏、缺失或多出的文件一行写到标准输出，每个包的结论写到标准错误。\n"
                 "  全部完好时退出码为 0，否则为 1。\n",
         .needs_settings = false,
         .options = {},
         .run = &Cli::verify,
         .about = "check packages against their manifests",
         // Package folders and .zip packages.
         .operands = Operands::Files,
         .operand_name = "package",
         .manual = R"(Check each package (a package folder, the draft folder in it, or a zipped
package) against its manifest: the size and XXH3-128 hash of every file.
Each damaged, missing or extra file is a line on standard output, each
package's verdict a line on standard error; the status is 0 when every
package is whole, else 1.)"},
    };
    return table;
}

// Kept apart from the table because it has nothing to run: run() answers it itself before any row
// is looked up. In the table it would be found like the others and its null `run` called.
const Command& help_command()
{
    static const Command help{
        .name = kHelpCommand,
        .summary = "显示命令的用法和选项",
        .synopsis = "help [COMMAND]",
        .help = "",
        .needs_settings = false,
        .options = {},
        .run = nullptr,
        .about = "show a command's usage",
        .manual = "Show the usage of the program or of one command.",
    };
    return help;
}

// Compares the whole name, with no shortened forms. Null means unknown, which includes the empty
// name; run() relies on that to show the general usage when help is asked without a command.
const Command* find_command(std::string_view name)
{
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Describes the global options but does not parse them: Cli::run() compares the names and the
// --on-conflict answers itself, so a change has to be made in both places.
const std::vector<Option>& global_options()
{
    static const std::vector<Option> options = {
        {.name = "--workdir", .alias = "-C", .takes_value = true, .about = "working folder"},
        {.name = "--on-conflict",
         .takes_value = true,
         .about = "answer to copy conflicts",
         .choices = "ask replace skip abort",
         .value_name = "answer"},
        {.name = "--help", .alias = "-h", .about = "show the usage"},
        {.name = "--version", .about = "show the version"}};
    return options;
}

// A fresh object for each call, so no command, policy or store carries over from an earlier run.
int run(std::vector<std::string> args) { return Cli().run(std::move(args)); }

}  // namespace clip::cli
