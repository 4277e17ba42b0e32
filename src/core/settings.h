#pragma once
// The settings document behind config.ini: ordered sections, ordered keys,
// keys matched without regard to case, values verbatim.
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

    // The whole document as written to the file, LF line ends.
    std::string to_text() const;

    bool has_section(const std::string& section) const;
    void add_section(const std::string& section);  // no-op when present
    bool has_key(const std::string& section, const std::string& key) const;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    // The section must exist; it is added when it does not.
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> sections() const;

private:
    struct Entry { std::string key, value; };
    struct Section { std::string name; std::vector<Entry> entries; };
    std::vector<Section> sections_;
    Section* find(const std::string& name);
    const Section* find(const std::string& name) const;
};

// "True"/"False" form of the check-box settings.
inline const char* bool_text(bool b) { return b ? "True" : "False"; }
// std::nullopt for any text other than "True" or "False".
std::optional<bool> parse_bool(const std::optional<std::string>& text);

// Joined-list form: entries joined with "," / split at every ",".
std::string join_list(const std::vector<std::string>& list);
std::vector<std::string> split_list(const std::string& value);

}  // namespace clip
