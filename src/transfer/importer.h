#pragma once
// Finding packaged drafts and importing them.
#include "host/drafts.h"
#include "core/reporter.h"

#include <functional>
#include <string>
#include <vector>

namespace clip { class PathManager; }

namespace clip::transfer {

// Folders under `folder` (itself included) that directly hold draft_content.json
// and are none of `draft_roots` (compared as text), in the reverse of a top-down
// walk. A zipped package (zip_package_draft) counts too, as visited right
// after the folder that holds it; `folder` may itself be one.
DraftGroup scan_for_drafts(const std::string& folder, const std::vector<std::string>& draft_roots);

struct ImportOptions {
    std::string media_dir;
    DraftGroup group;
    bool only_index = false;  // 仅导入索引
    std::function<void()> save_settings;
    // The media folder's file system tells names apart as NTFS and exFAT do
    // (case folded, beyond ASCII too, composed or not): two media names of
    // one folder that it takes for one are a clash, and the draft is refused
    // before anything of it is written.
    bool target_folds_names = false;
};

// From the settings save and "正在导入..." to "导入完成！" (or what did not
// finish). The result lists the imported draft folders in the Draft root and
// the media paths that point to nothing. A group entry may be a zipped
// package. The packages are only read; an existing draft or media folder is
// changed only as the user answers, asked before anything of its draft is
// written. Throws OperationError.
RunResult import_drafts(PathManager& store, const ImportOptions& options, Reporter& reporter);

}  // namespace clip::transfer
