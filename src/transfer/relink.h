#pragma once
// Relinking a draft's missing media, fonts and voice clips to files found in
// folders the user names.
#include "core/reporter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace clip::transfer {

enum class MissingKind { Media, Font, Clip };

// A path the draft names that leads to no file on this machine.
struct MissingFile {
    MissingKind kind;
    std::string path;  // as the draft names it
};

// Each media path (draft_meta_info.json: file_Path of every draft_materials
// value), font (draft_content.json: materials.texts[].font_path) and voice
// clip (materials.audios[].path of "text_to_audio") that names no existing
// file, each path once, in that order. A clip's file is
// <draft>/textReading/<last component of its path>, as the voice export
// reads it: while that is there the clip is not missing, and its stored path
// (only the recording machine's placeholder) is never counted as missing for
// anything that names the same text. Empty paths and paths whose last
// component names no file are left out. A JSON file that is not there
// gives nothing; one that cannot be read or parsed throws FileError.
std::vector<MissingFile> missing_files(const std::string& draft_folder);

struct FoundCandidate {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970, UTC
};

struct RelinkItem {
    MissingFile missing;
    // Linked: the file it now names (or would, in a dry run).
    std::string linked;
    // Every file of that name that was found, in path order. Files of one
    // size whose first and last MiB are equal count as one candidate.
    std::vector<FoundCandidate> found;
    std::size_t distinct = 0;  // candidates that differ
};

struct RelinkResult {
    std::vector<RelinkItem> linked, ambiguous, not_found;
    std::vector<std::string> changed_files;  // draft files rewritten (to be rewritten, in a dry run)
    std::uint64_t folders = 0;               // folders searched
    bool stopped = false;                    // the search was stopped: nothing changed
};

struct RelinkOptions {
    std::string draft;                 // the draft folder
    std::vector<std::string> search;   // folders to search, each whole
    bool dry_run = false;              // only tell what would change
};

// Searches the folders for a file of the same name for each missing path.
// Where several are found, those of one size are compared by the hash of
// their first and last MiB; one distinct candidate is linked, several or
// none are listed and left as they are. The draft's JSON files are then
// rewritten in one pass, each whole. Throws OperationError.
RelinkResult relink_draft(const RelinkOptions& options, Reporter& reporter);

// "已链接 2 个，有歧义 1 个，未找到 1 个"
std::string relink_summary(const RelinkResult& result);
// One line per entry, candidates indented below an ambiguous one.
std::string relink_details(const RelinkResult& result, bool dry_run = false);

}  // namespace clip::transfer
