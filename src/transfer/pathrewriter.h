#pragma once
// Old machine's paths replaced by this machine's in JSON text, in one pass.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clip::transfer {

// The text as it stands inside a JSON string: only '"', '\' and control characters change.
std::string json_escape(std::string_view text);

// One group of old paths that all become the same new path.
struct RewriteKey {
    std::vector<std::string> old_values;  // as stored; empty entries are skipped
    std::string new_value;                // normal form
};

// Rewrites every old path of the keys in one pass over the original text:
// - at each position the longest matching old path wins (between equal old
//   paths, the earlier key); inserted text is never looked at again;
// - an old path matches only as a whole path: what follows it is "/", "\"
//   (for a Windows path only: in a path that starts with "/" a backslash is
//   part of a name), a quote or the end of the text, unless the old path
//   itself ends with a separator; a root ("/", "D:", "D:/", "D:\") matches
//   only right after a quote or at the start of the text, i.e. where a string
//   value starts; any other old path that starts with a separator matches
//   only where a path can start: there, or after a control character, so
//   "/tmp" never matches inside "/mnt/tmp/z.mp4";
// - each old path is compared with the text as JSON reads it, so "\\", "\/"
//   and "\uXXXX" escapes in the text match the characters they stand for; a
//   Windows path (drive letter, or a leading backslash) is also tried with
//   forward slashes;
// - the new value goes in JSON-escaped, followed by "/" when the old path
//   ended with a separator and the new value does not;
// - after an old path of the other system (here a Windows path: a drive
//   letter or a leading backslash; on Windows one that starts with "/") the
//   separators of the rest of that path become this system's, so that the
//   JSON text "C:\\Shoot\\day1\\a.mp4" goes to "<new>/day1/a.mp4" here.
//   The rest ends where its string value does (a quote), at a control
//   character, at a character no Windows name holds (after a Windows path),
//   or where another old path matches. Inside a JSON string held in a string
//   (the path right after an escaped quote) a separator is written escaped
//   once more.
// File-level moves (old full file path -> new full file path) are keys with
// one old value each; being longer than their folder, they win over it.
// Building is linear in the total length of the old paths; the rewrite is
// linear in the text times the depth of the longest old path, never in the
// number of keys.
class PathRewriter {
public:
    explicit PathRewriter(const std::vector<RewriteKey>& keys);
    // The same with the separator of the system the new paths belong to ('/' or '\\').
    PathRewriter(const std::vector<RewriteKey>& keys, char local_separator);

    // Appends the rewritten text to `out` and returns true; returns false,
    // leaving `out` untouched, when nothing in the text matches.
    bool rewrite(std::string_view text, std::string& out) const;

    // What the scan of one part knows about where it stopped: an escape read
    // whole before it tells more than the byte before it (PathStart, InPath,
    // Quote: one that stands for a quote); or it stopped inside the rest of a
    // path whose separators it is changing (Rest...).
    enum class Before : std::int8_t {
        Byte, PathStart, InPath, Quote,
        RestToSlash, RestToSlashNested, RestToBackslash, RestToBackslashNested
    };

    // The same on a text that comes in parts. Rewrites from `pos` until it
    // has passed `limit`, reading at most lookahead() bytes beyond `limit`
    // (and never beyond the end of `text`, which is the end of the whole text
    // only for its last part). The byte before `pos` must be the text's byte
    // there, unless pos is 0 at the start of the whole text; `before` is what
    // the previous part left (Byte for the first part) and is set for the next.
    // Appends to `out` when given, and stops at the first change when not.
    // Returns where it stopped; sets `changed` when anything was replaced.
    std::size_t rewrite_part(std::string_view text, std::size_t pos, std::size_t limit, std::string* out,
                             bool& changed, Before& before) const;
    std::size_t lookahead() const { return lookahead_; }

    bool empty() const { return terminals_.empty(); }

private:
    struct Node {
        std::uint32_t first = 0;    // children are nodes [first, first + count), sorted by label
        std::uint16_t count = 0;
        std::uint8_t label = 0;     // the byte on the edge into this node
        std::int32_t terminal = -1;
    };
    struct Terminal {
        std::uint32_t replacement;  // index into replacements_
        bool root;                  // only where a string value starts
        bool path_start;            // only where a path can start
        bool windows;               // a backslash after it ends a path
        bool needs_boundary;        // does not end with a separator
        bool identity;              // replacement reads the same: keep the text as it is
        bool foreign;               // of the other system: the rest of its path takes our separators
    };
    struct Match {
        std::size_t end;
        const Terminal* terminal;
        bool escaped_last;   // the match ends with an escape read whole
        bool path_may_start;  // ... which stands for a character a path can start after
        bool quote_last;      // ... which stands for a quote
    };

    bool match_at(std::string_view text, std::size_t pos, bool path_start, Match& m) const;
    template <class OnChange>
    std::size_t rest_step(std::string_view text, std::size_t i, Before& mode, bool& stopped, OnChange& on_change) const;
    template <class OnChange>
    std::size_t scan(std::string_view text, std::size_t i, std::size_t limit, Before& before,
                     OnChange&& on_change) const;
    // The first place in [i, limit) holding a byte where a match can start; limit when none.
    std::size_t next_candidate(const char* s, std::size_t i, std::size_t limit) const;
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;

    std::vector<Node> nodes_;
    std::uint32_t root_children_[256];  // 0: none
    bool candidate_[256];               // bytes where a match can start
    static constexpr std::size_t kMaxStarts = 8;
    std::uint8_t starts_[kMaxStarts] = {};  // the same bytes, repeated to fill, when they are few
    bool few_starts_ = false;               // else the scan goes byte by byte
    std::vector<Terminal> terminals_;
    std::vector<std::string> replacements_;
    std::size_t lookahead_ = 64;
    char local_separator_;
    // Replacements of one separator in the rest of a foreign path: "/", and
    // a backslash escaped once and twice.
    std::uint32_t slash_ = 0, backslash_ = 0, backslash_nested_ = 0;
};

}  // namespace clip::transfer
