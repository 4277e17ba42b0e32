#pragma once
// Hidden temporary names for work in progress: files being copied, archives
// being written, package folders and imported drafts being built. The name
// carries the process id, so that a later run can tell the leftovers of a
// killed run from the work of a run that is still going.
#include <string>

namespace clip {

// ".cliptessa-{pid}-{16 hex digits}.{kind}"
std::string temp_name(const std::string& kind);
// True for one of our temporary names.
bool is_temp_name(const std::string& name);
// True for one of our temporary names whose process no longer runs.
bool is_stale_temp(const std::string& name);
// Removes the stale temporaries directly inside `folder` (files, links and
// whole folders; links are removed, never followed). Failures are ignored:
// a leftover that cannot be removed now is tried again by the next run.
void remove_stale_temps(const std::string& folder);

}  // namespace clip
