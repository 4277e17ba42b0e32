#pragma once
// The command-line front end's Reporter: status texts and warnings on
// standard error, a progress bar when standard error is a terminal, and
// conflict questions answered by --on-conflict or at the terminal. After an
// interrupt (cli/interrupts.h) progress reports cancel and the run stops.
#include "core/reporter.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace clip::cli {

enum class OnConflict { Ask, Replace, Skip, Abort };

// Thrown out of a conflict question answered "abort": the command ends with status 1.
class ConflictAbort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TerminalReporter : public Reporter {
public:
    explicit TerminalReporter(OnConflict policy);

    void status(const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void information(const std::string& title, const std::string& text) override;
    void error(const std::string& title, const std::string& text) override;
    // The warning whole on standard error; answered at the terminal, or
    // "继续" with --on-conflict replace, else "取消".
    bool confirm(const std::string& title, const std::string& text) override;
    ConflictReply ask_conflict(ConflictKind kind, const std::string& source, const std::string& target) override;
    bool progress(const CopyProgress& p) override;
    void open_folder(const std::string& path) override;
    void set_draft(const std::string& name) override;
    // Prints the path, made absolute, on standard output at once.
    void created(const std::string& path) override;
    void skipped(const std::vector<Skipped>& list) override;
    bool stop_requested() override;

    int warnings() const { return warnings_; }
    // Clears the progress bar from the terminal, so that the next line starts clean.
    void end_bar();

private:
    std::string read_answer();
    void line(const std::string& text);

    OnConflict policy_;
    bool tty_;
    bool bar_shown_ = false;
    int warnings_ = 0;
    std::string draft_;
    // An answer given "for all" holds for every later question of the
    // command, of either kind (replace a file, merge into a folder).
    std::optional<ConflictAnswer> for_all_;
    int columns_ = 0;  // the terminal's width, read again after a resize
    std::string last_bar_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::recursive_mutex m_;
};

}  // namespace clip::cli
