#pragma once
// What a run leaves out on purpose: links (never followed out of the tree
// being copied) and entries that are not files. Named to the user once, at
// the end of the run, in the same list as missing media.
#include "core/runresult.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clip {

// What a run leaves out is one of the skips: Link, NotAFile or BadName. The
// copy engine still names the kind so.
using LeftOutKind = SkipKind;

struct LeftOutEntry {
    SkipKind kind;
    std::string path;
    bool operator==(const LeftOutEntry&) const = default;
};

// Collected by one run; the copy engine and the archive add to it from the
// run's worker, so adding is safe from any thread.
class LeftOut {
public:
    void add(SkipKind kind, std::string path);
    std::vector<LeftOutEntry> entries() const;
    bool empty() const;
    // Appends every entry to the run's list of skipped entries, for `draft`,
    // and forgets them.
    void move_to(std::vector<Skipped>& skipped, const std::string& draft);

private:
    mutable std::mutex m_;
    std::vector<LeftOutEntry> entries_;
};

// Hands what one draft's steps left out to the run's list when those steps
// end, whichever way they end.
struct LeftOutScope {
    LeftOut& left_out;
    std::vector<Skipped>& skipped;
    const std::string& draft;
    ~LeftOutScope() { left_out.move_to(skipped, draft); }
};

// Why a path named by a draft (a media file, a font, a voice clip) is no
// source for a one-file copy: nullopt when it is a file; MissingMedia when
// nothing is there; Link, NotAFile or BadName. The last component itself is
// not followed when it is a link.
std::optional<SkipKind> file_entry_skip(const std::string& path);
// True when the last component (after the last "/" or "\") is empty, "." or
// "..", or the path holds a line break that config.ini cannot keep.
bool bad_entry_name(std::string_view path);

// Adds the entry to `left_out` when it is one that a run names (a link, not a
// file, a bad name); true when it was added.
bool leave_out(LeftOut& left_out, std::optional<SkipKind> skip, const std::string& path);

}  // namespace clip
