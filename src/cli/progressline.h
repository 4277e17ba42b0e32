#pragma once
// The one line the progress bar redraws: what is done, what is being done and
// on which file, cut to the terminal's width (the last column stays free).
#include "core/reporter.h"

#include <string>

namespace clip::cli {

// The bar's line for `p`, at most `columns` - 1 columns wide.
std::string bar_line(const CopyProgress& p, int columns);
// While the system writes a run's data to the disk: what, and for how long.
std::string flush_line(const CopyProgress& p, int columns);

}  // namespace clip::cli
