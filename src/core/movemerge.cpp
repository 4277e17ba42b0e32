/*
 * Moves the finished contents of one folder into another that already exists, by renames, asking
 * the user where a name is taken. move_into flushes the source, lets Mover walk the tree, then
 * flushes the folders that Mover recorded as changed. Mover::move calls itself for folders present
 * on both sides; a cancel travels up through the levels as false, a failure as FileError.
 */
#include "core/movemerge.h"

#include "core/durable.h"
#include "core/errortext.h"
#include "core/platform.h"
#include "core/u8path.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace clip {

namespace {

struct Mover {
    Reporter& reporter;
    const std::function<std::string(const std::string&)>& shown;
    std::optional<ConflictAnswer> all_replace, all_merge;

    ConflictAnswer decide(ConflictKind kind, const std::string& relative, const fs::path& target)
    {
        // Merges and replacements are remembered apart: "for all" given to a folder merge does not
        // let files be replaced unasked.
        auto& remembered = kind == ConflictKind::ReplaceFile ? all_replace : all_merge;
        if (remembered) return *remembered;
        const ConflictReply r = reporter.ask_conflict(kind, shown(relative), from_path(target));
        if (r.apply_to_all) remembered = r.answer;
        return r.answer;
    }

    std::set<std::string> touched;  // folders that received a name

    void rename(const fs::path& from, const fs::path& to)
    {
        std::error_code ec;
        platform::rename_replace(from_path(from), from_path(to), ec);
        if (ec) throw FileError(from_path(to), "无法移动到最终位置：" + system_error_text(ec));
        // Noted only after the rename worked; the set keeps a folder once however many names it
        // received, so it is flushed once.
        touched.insert(from_path(to.parent_path()));
    }

    bool move(const fs::path& from, const fs::path& into, const std::string& prefix)
    {
        // The names are read in full first, because renaming entries out of a folder while
        // iterating over it may make the iterator skip or repeat some.
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) throw FileError(from_path(from), "无法读取：" + system_error_text(ec));
        for (const fs::path& src : entries) {
            const std::string relative = prefix + from_path(src.filename());
            const fs::path target = into / src.filename();
            // Links are not followed, so even a dangling link at the target counts as taken and
            // leads to a question.
            const fs::file_status have = fs::symlink_status(target, ec);
            if (!fs::exists(have)) {
                rename(src, target);
                continue;
            }
            const bool src_dir = fs::is_directory(fs::symlink_status(src, ec));
            if (src_dir && fs::is_directory(have)) {
                const ConflictAnswer a = decide(ConflictKind::MergeFolder, relative, target);
                if (a == ConflictAnswer::Cancel) return false;
                if (a == ConflictAnswer::Skip) continue;
                // Only the contents move: the source folder itself stays behind, with whatever was
                // skipped inside it. With prefix "a/" and folder "b" the next level gets "a/b/".
                if (!move(src, target, relative + "/")) return false;
                continue;
            }
            const ConflictAnswer a = decide(ConflictKind::ReplaceFile, relative, target);
            if (a == ConflictAnswer::Cancel) return false;
            if (a == ConflictAnswer::Skip) continue;
            // A file replaces a file in one rename; a folder where a file was
            // (or the other way round) has to go first.
            if (src_dir || fs::is_directory(have)) {
                platform::remove_tree(from_path(target), ec);
                if (ec) throw FileError(from_path(target), "无法替换：" + system_error_text(ec));
            }
            rename(src, target);
        }
        return true;
    }
};

}  // namespace

bool move_into(const std::string& from, const std::string& into, Reporter& reporter,
               const std::function<std::string(const std::string& relative)>& shown)
{
    // What moves in must be on the disk before it takes a final name.
    flush_to_disk(from, reporter, into);
    Mover m{reporter, shown, {}, {}, {}};
    bool done = false;
    try {
        done = m.move(to_path(from), to_path(into), {});
    } catch (...) {
        // Entries moved before the failure stay moved, so their folders are flushed before the
        // exception goes on.
        for (const auto& folder : m.touched) {
            try {
                platform::flush_folder(folder);
            } catch (const FileError&) {
                // The first failure is the one to tell.
            }
        }
        throw;
    }
    // Also reached after a cancel; here a failed flush does throw.
    for (const auto& folder : m.touched) platform::flush_folder(folder);
    return done;
}

}  // namespace clip
