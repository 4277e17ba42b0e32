/*
 * Holds back the import's list of skipped entries and, when the import is over, shows it with an
 * offer to search a folder for the missing media. offer() runs on the worker and goes to the
 * user-interface thread through ui::call() for its two dialogs; the relinking itself stays on the
 * worker and reports through the wrapped reporter.
 */
#include "windows/tabs/relinkoffer.h"

#include "core/errortext.h"
#include "core/paths.h"
#include "transfer/relink.h"
#include "windows/dialogs.h"
#include "windows/uibridge.h"

#include <QDir>
#include <QWidget>

#include <algorithm>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// At most `lines` lines of the text, then how many more there are.
std::string first_lines(const std::string& text, std::size_t lines)
{
    std::size_t pos = 0, n = 0;
    while (pos < text.size() && n < lines) {
        const std::size_t eol = text.find('\n', pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        ++n;
    }
    // Nothing is left over, so the text goes back unchanged. Otherwise "a\nb\nc\n" with a limit of
    // 2 keeps "a\nb\n" and notes 1 more line.
    if (pos >= text.size()) return text;
    const auto rest = std::count(text.begin() + std::ptrdiff_t(pos), text.end(), '\n');
    return text.substr(0, pos) + "……（另有 " + std::to_string(rest) + " 行）\n";
}

}  // namespace

void RelinkOffer::offer(const clip::RunResult& result, QPointer<QWidget> owner)
{
    if (held_.empty()) return;
    // The imported drafts that name media that are not there.
    std::vector<std::string> drafts;
    // An entry knows its draft by name only, so it is matched with the folder name of each path
    // the import made. A draft with several missing files is listed once.
    for (const auto& s : held_) {
        if (s.kind != clip::SkipKind::MissingMedia && s.kind != clip::SkipKind::DanglingPath) continue;
        for (const auto& made : result.paths)
            if (clip::folder_name(made) == s.draft && std::find(drafts.begin(), drafts.end(), made) == drafts.end())
                drafts.push_back(made);
    }
    // Without a draft to relink, the held list takes the usual way to the inner reporter.
    if (drafts.empty()) {
        to_.skipped(held_);
        return;
    }

    bool pressed = false;
    // The lambda writes to locals by reference and pressed is read right after it, so the call
    // must have finished by then. The owner is looked up inside the lambda, on the thread that may
    // destroy it.
    ui::call([&, t = qs(clip::kSkippedTitle), x = qs(clip::skipped_summary(held_, 5)), d = qs(clip::skipped_lines(held_))] {
        pressed = Dialogs::current().warning_details_action(owner.data(), t, x, d, QStringLiteral("查找缺失素材…"));
    });
    if (!pressed) return;
    QString folder;
    ui::call([&] {
        folder = Dialogs::current().pick_folder(owner.data(), QStringLiteral("请选择查找缺失素材的文件夹"), QDir::homePath());
    });
    if (folder.isEmpty()) return;

    std::string text;
    for (const auto& draft : drafts) {
        clip::transfer::RelinkOptions options;
        options.draft = draft;
        options.search = {folder.toStdString()};
        clip::transfer::RelinkResult relinked;
        // Only an OperationError is handled here, and it ends the search for the remaining drafts
        // too. Other exceptions go up through import_run() to the handler in start_operation().
        try {
            relinked = clip::transfer::relink_draft(options, to_);
        } catch (const clip::OperationError& e) {
            // The import itself is done: the status names the search that failed.
            to_.status("查找缺失素材未完成：" + (e.draft().empty() ? clip::folder_name(draft) : e.draft()));
            to_.error(clip::kFailureTitle, clip::error_text(e));
            return;
        }
        // A stopped search ends the offer without a summary, even for drafts already relinked.
        if (relinked.stopped) return;
        if (!text.empty()) text += "\n";
        text += "草稿 " + clip::folder_name(draft) + "：" + clip::transfer::relink_summary(relinked) + "\n" +
                first_lines(clip::transfer::relink_details(relinked), 12);
    }
    to_.information("查找缺失素材", text);
}
