#pragma once
// The check before a pack or an import writes anything: does every file fit
// where it goes (free space, the largest file, names the file system holds or
// keeps apart, name and path lengths)? Every problem is found at once, so
// that the user fixes them all before one byte is written.
#include "core/reporter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clip { class PathManager; }

namespace clip::transfer {

struct PackOptions;
struct ImportOptions;

// One entry a run will make.
struct PlannedWrite {
    std::string target;      // the existing folder it goes into: its file system is asked
    std::string path;        // its final path, below `target`
    std::string written_at;  // where it is while written (a temporary name), when that differs
    std::uint64_t size = 0;
    bool folder = false;
    bool moved = false;      // arrives by a rename on the same file system: takes no space
};

struct Problem {
    bool error = true;  // false: a warning that the run may go on after
    std::string text;
};

struct TargetSpace {
    std::string folder;
    std::string type;              // the file system, as the system names it
    std::uint64_t needed = 0;      // what the run writes there, with the margin
    std::uint64_t written = 0;     // what the run writes there
    std::uint64_t free = 0;
    bool free_known = false;
};

struct Preflight {
    std::vector<Problem> problems;
    std::vector<TargetSpace> spaces;
    std::vector<PlannedWrite> writes;

    bool failed() const;
    // Every problem, one line each: "错误：..." or "警告：...".
    std::string problem_text() const;
    // What the run would write and where, with sizes: per target its file
    // system, what it takes and what is free, then the files and folders.
    std::string plan_text() const;
};

// Checks a plan against the file systems it goes to.
Preflight check_writes(std::vector<PlannedWrite> writes);

// The plan of a pack or an import run as it would go now, checked. Reports
// its progress as ProgressStep::Check, in drafts.
Preflight preflight_pack(PathManager& store, const PackOptions& options, Reporter& reporter);
Preflight preflight_import(PathManager& store, const ImportOptions& options, Reporter& reporter);

// Before the run writes: errors end it (one OperationError holding the whole
// list, naming `target`); warnings are asked about ("继续"/"取消"). False when
// the user cancelled at a warning.
bool settle_preflight(const Preflight& check, const std::string& target, Reporter& reporter);

// settle_preflight for a run: nullopt when the run goes on; the result of a
// run that the user cancelled at a warning (its status told) otherwise.
std::optional<RunResult> stop_after_preflight(const Preflight& check, const std::string& target, Reporter& reporter);

// Bench hook: with false, pack and import runs skip the check (preflight_pack
// and preflight_import find nothing), to measure what it costs. Affects the whole process.
void set_preflight_used(bool used);

inline constexpr const char* kPreflightTitle = "写入前检查";

}  // namespace clip::transfer
