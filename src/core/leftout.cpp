/*
 * Decides which paths a run passes over and keeps one list of them. file_entry_skip sorts a path
 * into a kind of skip, leave_out lists it when the kind belongs there, and move_to empties the
 * list into the run's own. The methods of LeftOut share one mutex, so one thread can add while
 * another reads.
 */
#include "core/leftout.h"

#include "core/platform.h"
#include "core/u8path.h"

#include <filesystem>
#include <system_error>

namespace clip {

void LeftOut::add(SkipKind kind, std::string path)
{
    std::lock_guard l(m_);
    LeftOutEntry e{kind, std::move(path)};
    for (const auto& have : entries_)
        if (have == e) return;  // one line per thing left out, however often it was met
    entries_.push_back(std::move(e));
}

std::vector<LeftOutEntry> LeftOut::entries() const
{
    std::lock_guard l(m_);
    return entries_;
}

bool LeftOut::empty() const
{
    std::lock_guard l(m_);
    return entries_.empty();
}

void LeftOut::move_to(std::vector<Skipped>& skipped, const std::string& draft)
{
    std::lock_guard l(m_);
    // The paths are moved out, so the entries must be cleared under the same lock.
    for (auto& e : entries_) skipped.push_back({e.kind, draft, std::move(e.path)});
    entries_.clear();
}

bool bad_entry_name(std::string_view path)
{
    if (path.find_first_of("\r\n") != std::string_view::npos) return true;
    const auto sep = path.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    return last.empty() || last == "." || last == "..";
}

std::optional<SkipKind> file_entry_skip(const std::string& path)
{
    // A NUL would end the path early in system calls that take C strings, so it is refused before
    // the disk is asked.
    if (bad_entry_name(path) || path.find('\0') != std::string::npos) return SkipKind::BadName;
    namespace fs = std::filesystem;
    // Before the status: on Windows that follows links and junctions.
    if (platform::is_link(path)) return SkipKind::Link;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(to_path(path), ec);
    if (ec || st.type() == fs::file_type::not_found) return SkipKind::MissingMedia;
    if (!fs::is_regular_file(st)) return SkipKind::NotAFile;
    return std::nullopt;
}

bool leave_out(LeftOut& left_out, std::optional<SkipKind> skip, const std::string& path)
{
    // An empty skip differs from all three kinds and returns here too, which makes the dereference
    // below valid; MissingMedia is left to the caller.
    if (skip != SkipKind::Link && skip != SkipKind::NotAFile && skip != SkipKind::BadName) return false;
    left_out.add(*skip, path);
    return true;
}

}  // namespace clip
