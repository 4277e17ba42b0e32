#pragma once
// Finishing work that was built under a temporary name when its final folder
// already exists: the finished entries are moved in by renames, so that the
// long copy never writes under a final name and a kill leaves at most whole
// files there.
#include "core/reporter.h"

#include <functional>
#include <string>

namespace clip {

// Moves every entry of the folder `from` into the existing folder `into`, as a
// copy into it would place them: a new entry by a rename, an existing file
// replaced only after asking, an existing folder merged into after asking.
// An answer "for all" holds for the rest of the call. `shown` gives the source
// the questions name for an entry's path relative to `from` ("/"-separated).
// False when the user cancelled; what was moved by then stays moved, the rest
// stays in `from`. Throws FileError when a rename fails. `from` is flushed to
// the disk first and every folder that received a name after (durable.h).
bool move_into(const std::string& from, const std::string& into, Reporter& reporter,
               const std::function<std::string(const std::string& relative)>& shown);

}  // namespace clip
