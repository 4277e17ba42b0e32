#pragma once
// Relinking a packaged draft to this machine's folders, as plain text.
#include "core/fileerror.h"
#include "transfer/pathrewriter.h"

#include <string>
#include <utility>
#include <vector>

namespace clip { class PathManager; }

namespace clip::transfer {

class PackageFile;

// Forward slashes, one separator per run, "." dropped, no trailing separator except a drive root.
std::string normal_form(const std::string& path);

// The one-pass rewrite of PathRewriter on a whole text.
std::string rewrite_text(std::string_view text, const std::vector<RewriteKey>& keys);
// The same on a text the caller owns; nothing is copied when nothing matches.
void rewrite_in_place(std::string& text, const std::vector<RewriteKey>& keys);

// A media file that the package keeps under another name: its full path on
// the old machine and its full path after the import.
struct FileMove {
    std::string old_path;
    std::string new_path;
};

// Rewrites draft_agency_config.json, draft_content.json and draft_meta_info.json
// of the packaged draft in place. Each file the package packed goes to its own
// place in the media folder; a folder of the package's media folders list is
// mapped whole only where the package names none of its files (an older
// version's package). What the package lacks keeps its old value. Throws std::runtime_error (the file and the
// cause; a FileError for the package's own problems) before changing
// anything when the package cannot be rewritten.
// `file_moves` are applied in the same single pass as the folder keys of the
// package's config.ini, ahead of them: a full file path is longer than its
// folder, so it wins where both match. An empty list rewrites as before.
void rewrite_json(PathManager& store, const std::string& draft_folder, const std::string& media_dir,
                  const std::vector<FileMove>& file_moves = {});

// The same rewrite in two steps, so that the package stays as it is: the
// keys are read from the packaged draft (its config.ini, its name, the local
// store; throws as rewrite_json does), then applied to a copy of it.
class DraftRewrite {
public:
    DraftRewrite(PathManager& store, const std::string& draft_folder, const std::string& media_dir,
                 const std::vector<FileMove>& file_moves = {});
    // The same with the package's config.ini as the caller read it.
    DraftRewrite(PathManager& store, const PackageFile& package, const std::string& draft_folder,
                 const std::string& media_dir, const std::vector<FileMove>& file_moves = {});
    // Reads the three files of `folder` as the rewrite would, changing
    // nothing; throws FileError for a missing file or one that is not UTF-8.
    // `changes`, when given, receives which of them the rewrite would change.
    void check(const std::string& folder, bool changes[3] = nullptr) const;
    // Rewrites the three files of `folder`, all checked before any changes.
    void apply(const std::string& folder) const;

private:
    PathRewriter rewriter_;
};

// The draft's JSON files, in the order they are rewritten.
inline constexpr const char* kDraftJsonFiles[] = {"draft_agency_config.json", "draft_content.json",
                                                  "draft_meta_info.json"};

// The rewrite of `rewriter` on whole files: every file is read and checked
// (UTF-8) before any of them changes, then each file whose text changes is
// replaced whole (atomically, line breaks as rewrite_json writes them).
// Returns the files that change; with `write` false nothing is written.
// Throws FileError.
std::vector<std::string> rewrite_files(const std::vector<std::string>& files, const PathRewriter& rewriter,
                                       bool write = true);

}  // namespace clip::transfer
