#pragma once
// The per-draft loop every operation runs (pack, import, subtitles, voice):
// a stop asked for between drafts ends the run, a step the user cancelled or
// a stop cut short is noted in the result, and a failed step ends the
// operation with an error that names the draft.
#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/reporter.h"
#include "core/runresult.h"
#include "core/shellcopy.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace clip {

// How a draft's turn ends: the run goes on with the next draft, or stops there.
enum class Turn { Next, Stop };

// One draft's turn in a run.
class DraftTurn {
public:
    DraftTurn(std::string name, RunResult& result, Reporter& reporter);

    const std::string& name() const { return name_; }
    // From here on the draft goes by `name` (the draft inside a zipped package).
    void rename(std::string name) { name_ = std::move(name); }

    // A step that ended before its end. When a stop was asked for, the run is
    // interrupted there ("{name}：{stopped}"); otherwise the user cancelled it
    // ("{name}：{cancelled}") and the run goes on with the next draft.
    Turn unfinished(const std::string& stopped, const std::string& cancelled);
    // The run stops here: interrupted, "{name}：{what}" noted.
    Turn interrupted(const std::string& what);
    // The user cancelled part of this draft: "{name}：{what}" noted; the run goes on.
    Turn cancelled(const std::string& what);
    // Left undone as the user answered (a skip, not a cancel): noted; the run goes on.
    Turn skipped(const std::string& what);

    // An output of the draft is complete under its final name.
    void made(const std::string& path);

    // Runs one step of the draft. A FileError it throws (a failed copy's too)
    // ends the operation as an OperationError naming the draft, the file and
    // the cause; anything else passes.
    template <class Step>
    decltype(auto) step(Step&& s) const
    {
        try {
            return std::forward<Step>(s)();
        } catch (const FileError& e) {
            throw OperationError(name_, e);
        }
    }
    // The same, and any other failure but an OperationError ends the operation naming `file`.
    template <class Step>
    decltype(auto) step(const std::string& file, Step&& s) const
    {
        try {
            return std::forward<Step>(s)();
        } catch (const OperationError&) {
            throw;
        } catch (const FileError& e) {
            throw OperationError(name_, e);
        } catch (const std::exception& e) {
            throw OperationError(name_, file, cause_text(e));
        }
    }
    // A copy of `source`: a failed copy ends the operation naming the path the
    // copy engine blames, else `source`; anything else passes.
    template <class Step>
    decltype(auto) copy(const std::string& source, Step&& s) const
    {
        try {
            return std::forward<Step>(s)();
        } catch (const ShellCopyError& e) {
            throw copy_failure(name_, source, e);
        }
    }

private:
    Turn note(const std::string& what);

    std::string name_;
    RunResult& result_;
    Reporter& reporter_;
};

// Gives each draft of `group` its turn, in order, named by its folder, until
// a turn stops the run. A stop asked for before a draft's turn interrupts the
// run there, noting "{name}：{not_started}". The reporter is told which draft
// the reports are about, and none after the last.
void for_each_draft(const std::vector<std::string>& group, RunResult& result, Reporter& reporter,
                    const std::string& not_started, const std::function<Turn(DraftTurn& turn, const std::string& draft)>& turn);

}  // namespace clip
