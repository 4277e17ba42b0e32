#pragma once
// What a run made, what it left out and what it did not finish. The run's
// final status and the command line's summary are built from it.
#include <string>
#include <vector>

namespace clip {

// Why an entry was left out of a run. New kinds go at the end.
enum class SkipKind {
    MissingMedia,   // a media file of the draft that does not exist
    DanglingPath,   // a media path of an imported draft that points to nothing
    Link,           // a symbolic link, not followed
    NotAFile,       // a folder, device, pipe or socket where a file was expected
    BadName,        // last component empty, "." or "..", or a line break in the path
    NoManifest,     // a package imported without the list that checks its files
};

// "素材文件不存在" ...
const char* skip_reason(SkipKind kind);

struct Skipped {
    SkipKind kind;
    std::string draft;  // draft name
    std::string path;   // the entry as the draft names it
};

// The boxes and lines that list skipped entries.
inline constexpr const char* kSkippedTitle = "部分文件未处理";
// Count, then the first `shown` entries one a line, then how many more.
std::string skipped_summary(const std::vector<Skipped>& list, std::size_t shown = 10);
// Every entry, one a line: "{reason}：{path}（草稿 {draft}）"; a line break in
// a path shows as "\n", so that each entry keeps to its line.
std::string skipped_lines(const std::vector<Skipped>& list);
std::string skipped_line(const Skipped& s);

struct RunResult {
    std::vector<std::string> paths;  // what the run made (packages, drafts, folders), in order
    std::vector<Skipped> skipped;
    // One text per step the user cancelled or an interrupt stopped, naming
    // what was kept where.
    std::vector<std::string> unfinished;
    bool interrupted = false;  // the run stopped before its last draft
    bool cancelled = false;    // the user answered "cancel" (or cancelled a copy) somewhere

    bool complete() const { return unfinished.empty() && !interrupted; }
};

// The final status: `done` when every step completed; otherwise `partial`
// (or `stopped` after an interrupt) followed by what did not finish.
std::string final_status(const RunResult& result, const std::string& done, const std::string& partial,
                         const std::string& stopped);

}  // namespace clip
