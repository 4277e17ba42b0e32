#pragma once
// The settings document behind config.ini: ordered sections, ordered keys,
// keys matched without regard to case, values verbatim.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace clip {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Settings {
public:
    // Merges the text of a settings file into this document (a key found in
    // the text replaces the same key; everything else stays). Throws
    // SettingsError, leaving the document unchanged, when the text is not
    // UTF-8 or holds a line that is neither header, comment nor key line.
    void merge_text(std::string_view text);

    // The whole document as written to the file, each line ended by `line_end`.
    std::string to_text(std::string_view line_end = "\n") const;

    bool has_section(const std::string& section) const;
    void add_section(const std::string& section);  // no-op when present
    void remove_section(const std::string& section);  // no-op when absent
    bool has_key(const std::string& section, const std::string& key) const;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    // A path value as the file holds it: the text after the separator and the
    // one blank that writing puts there, not trimmed, since a blank at either
    // end can be part of a file name. Set values read back as set.
    std::optional<std::string> get_path(const std::string& section, const std::string& key) const;
    // The section must exist; it is added when it does not.
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> sections() const;

private:
    // All text lives back to back in one pool, and sections and keys refer to
    // it by place, with an index of open slots beside them: a file of many
    // small lines takes a small multiple of its size, not a string, a vector
    // and a hash table per section.
    struct Span {
        std::uint32_t at = 0, size = 0;
    };
    struct Entry {
        Span key;
        Span raw;                        // the file's text after the separator and one blank
        std::uint32_t value_at = 0;      // the trimmed value within raw
        std::uint32_t value_size = 0;
        std::uint32_t section = 0;
        std::uint32_t next = kNone;      // the section's next key, in order
    };
    struct Section {
        Span name;
        std::uint32_t first = kNone, last = kNone;  // its keys, in order
    };
    static constexpr std::uint32_t kNone = UINT32_MAX;

    std::string_view text(Span s) const { return {pool_.data() + s.at, s.size}; }
    std::string_view value_of(const Entry& e) const { return text(e.raw).substr(e.value_at, e.value_size); }
    Span keep(std::string_view s);
    std::uint32_t find_section(std::string_view name) const;
    std::uint32_t find_entry(std::uint32_t section, std::string_view key) const;
    std::uint32_t find_or_add_section(std::string_view name);
    // Sets the key (lower-case already); value is raw.substr(value_at, value_size).
    void put(std::uint32_t section, std::string_view key, std::string_view raw, std::size_t value_at,
             std::size_t value_size);
    std::size_t section_hash(std::string_view name) const;
    std::size_t entry_hash(std::uint32_t section, std::string_view key) const;
    void grow_index(std::vector<std::uint32_t>& slots, std::size_t count, bool entries);
    void rebuild();  // drops text no key refers to any more, and removed sections

    std::string pool_;
    std::vector<Section> sections_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> section_slots_, entry_slots_;  // kNone: free
    std::size_t unused_ = 0;  // bytes of pool_ that nothing refers to
};

// Puts `entries` in front of `list`, in their order, so that each text stands
// once, at its first place: a remembered folder list never doubles, and one
// read back with duplicates loses them.
void put_in_front(std::vector<std::string>& list, const std::vector<std::string>& entries);

// "True"/"False" form of the check-box settings.
inline const char* bool_text(bool b) { return b ? "True" : "False"; }
// std::nullopt for any text other than "True" or "False".
std::optional<bool> parse_bool(const std::optional<std::string>& text);

// Joined-list form: entries joined with ",". Reading splits only at a ","
// that starts a new absolute path (a drive letter and ":", "/" or "\\"), so
// a folder such as "D:/Shoot, day 1" survives; an empty value is no list.
std::string join_list(const std::vector<std::string>& list);
std::vector<std::string> split_list(std::string_view value);

}  // namespace clip
