#pragma once
// How the import tab's choice of drafts becomes a group: a chosen folder is
// scanned for packaged drafts, and what it holds goes in front of the tab's lists.
#include "host/drafts.h"
#include "core/reporter.h"
#include "windows/tablists.h"

#include <functional>
#include <optional>
#include <string>

namespace clip { class PathManager; }

namespace clip::transfer {

// The drafts found under `folder` (scan_for_drafts, the Draft roots left out)
// become one group in front of the tab's groups, and `folder` goes in front of
// its remembered folders; then `lists_changed` runs and the status reads
// "草稿选择完毕！". When none is found, or `folder` is empty (a cancelled
// picker): the warning "未找到草稿文件！", the lists unchanged, an empty group.
DraftGroup pick_out_draft(const PathManager& store, TabState& lists, const std::string& folder, Reporter& reporter,
                          const std::function<void()>& lists_changed);

// The group the draft box text names, for the run of the import. The
// Desktop's entry scans the Desktop first (pick_out_draft) and takes what it
// holds; nothing when it holds no draft, and the run ends there.
std::optional<DraftGroup> chosen_import_group(const PathManager& store, TabState& lists, const std::string& draft_text,
                                              Reporter& reporter, const std::function<void()>& lists_changed);

}  // namespace clip::transfer
