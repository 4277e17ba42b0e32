#pragma once
// The settings document behind config.ini: ordered sections, ordered keys,
// keys matched without regard to case, values verbatim.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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
    struct Entry {
        std::string key, value;
        std::optional<std::string> untrimmed;  // when the file's text differs from `value`
    };
    // Entries in file order, with an index by key so that a file of many
    // keys or sections loads in linear time.
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::size_t> by_key;
        Entry* find(const std::string& key);
        const Entry* find(const std::string& key) const;
        void set(const std::string& key, std::string value, std::optional<std::string> untrimmed = {});
    };
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> by_name_;
    Section* find(const std::string& name);
    const Section* find(const std::string& name) const;
    Section& find_or_add(const std::string& name);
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
