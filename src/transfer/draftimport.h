#pragma once
// One draft's import, in named steps: prepare (unpack, check and read the
// package, plan the rewrite), ask (every question before anything is
// written), build the draft aside, place the media, publish the draft last.
// A failure or a cancel before the draft is published leaves nothing of it
// published and takes back the media this run placed.
#include "core/draftloop.h"
#include "core/reporter.h"
#include "transfer/importer.h"

#include <optional>
#include <set>
#include <string>

namespace clip { class PathManager; }

namespace clip::transfer {

// A question the run asks itself, once per draft: an answer given for all
// holds for the rest of the run.
struct RunQuestion {
    ConflictKind kind;
    std::optional<ConflictAnswer> for_all;

    ConflictAnswer ask(Reporter& reporter, const std::string& source, const std::string& target);
};

// What the drafts of one import run share.
struct ImportRun {
    PathManager& store;
    const ImportOptions& options;
    Reporter& reporter;
    RunResult& result;
    RunQuestion draft_question{ConflictKind::MergeFolder, {}};
    RunQuestion meta_question{ConflictKind::MergeFolder, {}};
    RunQuestion media_question{ConflictKind::ReplaceFolder, {}};
    std::set<std::string> swept_roots;  // Draft roots already cleared of our leftovers
};

// Imports the group entry `entry` (a draft folder in a package, or a zipped
// package) in its turn. Throws OperationError.
Turn import_draft(ImportRun& run, DraftTurn& turn, const std::string& entry);

}  // namespace clip::transfer
