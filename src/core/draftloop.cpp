/*
 * Runs an operation over a group of drafts and gathers the outcome in one RunResult shared by the
 * turns. for_each_draft builds a DraftTurn for each draft it reaches and hands it to the caller's
 * function, whose returned Turn decides whether the loop goes on. A turn that ends early leaves a
 * line in the unfinished list through note; an interrupt or a cancel also sets its flag on the
 * result.
 */
#include "core/draftloop.h"

#include "core/paths.h"

namespace clip {

DraftTurn::DraftTurn(std::string name, RunResult& result, Reporter& reporter)
    : name_(std::move(name)), result_(result), reporter_(reporter)
{
}

Turn DraftTurn::note(const std::string& what)
{
    result_.unfinished.push_back(name_ + "：" + what);
    return Turn::Next;
}

Turn DraftTurn::unfinished(const std::string& stopped, const std::string& cancelled)
{
    return reporter_.stop_requested() ? interrupted(stopped) : this->cancelled(cancelled);
}

Turn DraftTurn::interrupted(const std::string& what)
{
    result_.interrupted = true;
    note(what);
    return Turn::Stop;
}

Turn DraftTurn::cancelled(const std::string& what)
{
    result_.cancelled = true;
    return note(what);
}

Turn DraftTurn::skipped(const std::string& what) { return note(what); }

void DraftTurn::made(const std::string& path)
{
    result_.paths.push_back(path);
    reporter_.created(path);
}

void for_each_draft(const std::vector<std::string>& group, RunResult& result, Reporter& reporter,
                    const std::string& not_started, const std::function<Turn(DraftTurn& turn, const std::string& draft)>& turn)
{
    for (const std::string& draft : group) {
        DraftTurn t(folder_name(draft), result, reporter);
        if (reporter.stop_requested()) {
            // The returned Turn::Stop is not needed here, as the break ends the loop; drafts after
            // this one get no note.
            t.interrupted(not_started);
            break;
        }
        reporter.set_draft(t.name());
        if (turn(t, draft) == Turn::Stop) break;
    }
    // Reached after a stop too, but not when a turn throws.
    reporter.set_draft({});
}

}  // namespace clip
