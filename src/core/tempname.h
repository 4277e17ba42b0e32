#pragma once
// Hidden temporary names for work in progress: files being copied, archives
// being written, package folders and imported drafts being built. The name
// carries this machine's mark and the process id, so that a later run can
// tell the leftovers of a killed run here from the work of a run that is
// still going, here or on another machine that writes to the same folder.
#include <string>

namespace clip {

// ".cliptessa-{pid}-{machine}-{16 hex digits}.{kind}"; names of earlier
// versions have no machine part (".cliptessa-{pid}-{16 hex digits}.{kind}")
// and count as this machine's.
std::string temp_name(const std::string& kind);
// This machine's part of the names: 8 hex digits of a hash of its identity.
const std::string& machine_mark();
// True for one of our temporary names, of any machine.
bool is_temp_name(const std::string& name);
// True for one of our temporary names made on this machine by a process that
// no longer runs.
bool is_stale_temp(const std::string& name);
// Removes the stale temporaries directly inside `folder` (files, links and
// whole folders; links are removed, never followed). Failures are ignored:
// a leftover that cannot be removed now is tried again by the next run.
void remove_stale_temps(const std::string& folder);

}  // namespace clip
