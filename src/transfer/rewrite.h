#pragma once
// Relinking a packaged draft to this machine's folders, as plain text.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace clip { class PathManager; }

namespace clip::transfer {

// Forward slashes, one separator per run, "." dropped, no trailing separator except a drive root.
std::string normal_form(const std::string& path);

// The text as it stands inside a JSON string: only '"', '\' and control characters change.
std::string json_escape(const std::string& text);

struct RewriteKey {
    std::vector<std::string> old_values;  // as stored
    std::string new_value;                // normal form
};

// Every form of each old entry replaced, key by key, longest first.
std::string rewrite_text(const std::string& text, const std::vector<RewriteKey>& keys);
// The same on a text the caller owns; reuses its capacity.
void rewrite_in_place(std::string& text, const std::vector<RewriteKey>& keys);

// What made a rewrite fail, and in which file.
class RewriteError : public std::runtime_error {
public:
    RewriteError(std::string file, std::string cause);
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }

private:
    std::string file_, cause_;
};

// Rewrites draft_agency_config.json, draft_content.json and draft_meta_info.json
// of the packaged draft in place. Throws std::runtime_error (the file and the
// cause; a RewriteError for the package's own problems) before changing
// anything when the package cannot be rewritten.
void rewrite_json(PathManager& store, const std::string& draft_folder, const std::string& media_dir);

}  // namespace clip::transfer
