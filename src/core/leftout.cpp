#include "core/leftout.h"

#include "core/platform.h"
#include "core/u8path.h"

#include <filesystem>
#include <system_error>

namespace clip {

void LeftOut::add(LeftOutKind kind, std::string path)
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

std::string left_out_text(const std::vector<LeftOutEntry>& entries)
{
    std::string text = "以下 " + std::to_string(entries.size()) + " 项没有被复制：";
    for (const auto& e : entries) {
        text += '\n';
        switch (e.kind) {
        case LeftOutKind::Link: text += "链接（不跟随）："; break;
        case LeftOutKind::NotAFile: text += "不是文件："; break;
        case LeftOutKind::BadName: text += "文件名无效："; break;
        }
        // A path with a line break stays on its line.
        for (char c : e.path) {
            if (c == '\n') text += "\\n";
            else if (c == '\r') text += "\\r";
            else if (c == '\0') text += "\\0";
            else text += c;
        }
    }
    return text;
}

void LeftOut::report(Reporter& reporter) const
{
    const auto list = entries();
    if (!list.empty()) reporter.warning(kLeftOutTitle, left_out_text(list));
}

bool bad_entry_name(std::string_view path)
{
    if (path.find_first_of("\r\n") != std::string_view::npos) return true;
    const auto sep = path.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    return last.empty() || last == "." || last == "..";
}

FileEntry check_file_entry(const std::string& path)
{
    if (bad_entry_name(path) || path.find('\0') != std::string::npos) return FileEntry::BadName;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(to_path(path), ec);
    if (ec || st.type() == fs::file_type::not_found) return FileEntry::Missing;
    if (fs::is_symlink(st) || platform::is_link(path)) return FileEntry::Link;
    if (!fs::is_regular_file(st)) return FileEntry::NotAFile;
    return FileEntry::File;
}

bool leave_out(LeftOut& left_out, FileEntry check, const std::string& path)
{
    switch (check) {
    case FileEntry::Link: left_out.add(LeftOutKind::Link, path); return true;
    case FileEntry::NotAFile: left_out.add(LeftOutKind::NotAFile, path); return true;
    case FileEntry::BadName: left_out.add(LeftOutKind::BadName, path); return true;
    case FileEntry::File:
    case FileEntry::Missing: break;
    }
    return false;
}

}  // namespace clip
