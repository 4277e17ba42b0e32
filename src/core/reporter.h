#pragma once
// The one interface through which an operation talks to its user. The window
// program hands each call to the user-interface thread; tests script it; the
// command-line front end answers it on the terminal.
#include "core/fileerror.h"
#include "core/runresult.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace clip {

// ReplaceFolder: a finished folder meets an existing one that it may replace
// whole or be merged into (the media folder of an imported draft); the only
// kind answered with Merge.
enum class ConflictKind { ReplaceFile, MergeFolder, ReplaceFolder };
enum class ConflictAnswer { Replace, Skip, Cancel, Merge };

struct ConflictReply {
    ConflictAnswer answer = ConflictAnswer::Cancel;
    bool apply_to_all = false;  // the same answer for the rest of this copy call
};

// What a progress report is about: the window names it in its title. Flush:
// waiting for the disk to take what was written ("正在写入磁盘..."): reported
// with 0 of 0 bytes while it waits, 1 of 1 once done; it cannot be cancelled.
// Check: the check before a run writes, ReadBack: the finished package read
// back from the disk, Join: media files that travelled in pieces joined into
// one file each.
enum class ProgressStep { Copy, Archive, Unpack, Flush, Check, ReadBack, Join };

struct CopyProgress {
    std::string current;            // file being written (absolute path of the source)
    std::uint64_t bytes_done = 0;   // over the whole call
    std::uint64_t bytes_total = 0;
    double seconds = 0;             // since the call started
    ProgressStep step = ProgressStep::Copy;
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // Replaces the status label's text; texts arrive in the order they were set.
    virtual void status(const std::string& text) = 0;

    // Boxes block the calling worker until the user has closed them.
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void information(const std::string& title, const std::string& text) = 0;
    virtual void error(const std::string& title, const std::string& text) = 0;

    // Asked by the copy engine before it replaces a file or merges into an existing folder.
    virtual ConflictReply ask_conflict(ConflictKind kind, const std::string& source,
                                       const std::string& target) = 0;

    // A warning that the run may go on after: true for "继续", false for
    // "取消". A front end that cannot ask shows it and cancels.
    virtual bool confirm(const std::string& title, const std::string& text)
    {
        warning(title, text);
        return false;
    }

    // Long copies and archives report here a few times a second; false cancels
    // (counts as the user's abort).
    virtual bool progress(const CopyProgress&) { return true; }

    // Opens a folder in the system's file browser.
    virtual void open_folder(const std::string& path) = 0;

    // A batch names the draft that the following reports are about (empty
    // after its last draft), so that a front end can tell them apart.
    virtual void set_draft(const std::string& /*name*/) {}

    // An output (package, archive, imported draft, export folder) is complete
    // under its final name; called at once, not at the end of the batch.
    virtual void created(const std::string& /*path*/) {}

    // Part of the run's work was kept in `folder` (a package folder whose
    // archive was cancelled, the clips copied before an interrupt...); the
    // window offers to open it beside the final status.
    virtual void kept(const std::string& /*folder*/) {}

    // Entries a run left out, told once at its end (a box; a line each on a terminal).
    virtual void skipped(const std::vector<Skipped>& list) { warning(kSkippedTitle, skipped_summary(list)); }

    // True once the user or the system asked the whole run to stop (an
    // interrupt, the program closing): progress reports then cancel, and the
    // run ends after cleaning up the step it was in.
    virtual bool stop_requested() { return false; }
};

// Tells the reporter what a run left out when the run ends by an exception
// (a run that ends normally tells it itself), so that a failing draft does
// not hide the warnings about the drafts before it.
class SkippedOnFailure {
public:
    SkippedOnFailure(Reporter& reporter, const RunResult& result);
    ~SkippedOnFailure();
    SkippedOnFailure(const SkippedOnFailure&) = delete;
    SkippedOnFailure& operator=(const SkippedOnFailure&) = delete;

private:
    Reporter& reporter_;
    const RunResult& result_;
    int uncaught_;
};

// Sizes as both front ends show them: "512 B", "1.5 MiB".
std::string size_text(std::uint64_t bytes);

// Ends an operation. The frame shows it in one error box naming the draft,
// the file and the cause.
class OperationError : public std::runtime_error {
public:
    OperationError(std::string draft, std::string file, std::string cause);
    // The file and the cause of a failed step, for `draft`.
    OperationError(std::string draft, const FileError& e);
    const std::string& draft() const { return draft_; }
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }

private:
    std::string draft_, file_, cause_;
};

// Runs the tab's settings save (when there is one); a failure ends the
// operation as an OperationError naming `draft` and the settings `file`.
void save_settings_or_fail(const std::function<void()>& save, const std::string& draft, const std::string& file);

// Title and text of the error box for a failed operation.
inline constexpr const char* kFailureTitle = "操作失败";
std::string failure_text(const std::string& draft, const std::string& file, const std::string& cause);

}  // namespace clip
