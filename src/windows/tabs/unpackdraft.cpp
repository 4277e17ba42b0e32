/*
 * Runs the import tab. choose_draft() scans a picked folder into the lists; import_run() later
 * settles which group is meant, imports it and lets RelinkOffer deal with missing media. Both give
 * the scan a refresher() callback, which brings changed lists back into the boxes on the
 * user-interface thread.
 */
#include "windows/tabs/unpackdraft.h"

#include "host/pathmanager.h"
#include "windows/importchoice.h"
#include "core/u8path.h"
#include "transfer/importer.h"
#include "windows/dialogs.h"
#include "windows/tabs/relinkoffer.h"
#include "windows/uibridge.h"

namespace {

void import_run(Run& run)
{
    const auto group = clip::transfer::chosen_import_group(run.store, run.state, run.click.draft_text, run.reporter,
                                                           UnpackDraft::refresher(run.tab));
    // No group means there is nothing to import; the run ends before any option is filled.
    if (!group) return;
    clip::transfer::ImportOptions options;
    options.media_dir = run.click.path_text;
    options.group = *group;
    options.only_index = run.click.boxes.at(0);
    options.save_settings = run.save_settings();
    // Stands between the import and the run's reporter, so the skipped entries are kept until the
    // import has returned and its result is known.
    RelinkOffer missing(run.reporter);
    const auto result = clip::transfer::import_drafts(run.store, options, missing);
    missing.offer(result, QPointer<QWidget>(run.tab.data()));
}

}  // namespace

const TabSpec& UnpackDraft::tab_spec()
{
    // The null outside_warning is not used: only ToolFrame::choose_draft() shows that text, and
    // this class overrides it.
    static const TabSpec shape{
        clip::ListStyle::Import,
        "unpack_setting",
        "素材路径：",
        {{"仅导入索引", "is_only"}, {"保存打开路径", "is_save"}},
        "import_path",
        1,
        "一键导入",
        nullptr,
        10,
        &import_run,
        "导入",
    };
    return shape;
}

UnpackDraft::UnpackDraft(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists)
    : ToolFrame(parent, message, store, lists, tab_spec())
{
    meta_comb = path_comb;
}

std::function<void()> UnpackDraft::refresher(QPointer<ToolFrame> tab)
{
    // The tab may be closed between the scan and the posted call, so the QPointer is tested inside
    // the inner lambda, on the thread that uses the widgets.
    return [tab] {
        ui::post([tab] {
            if (!tab) return;
            tab->refresh_draft_box();
            tab->refresh_path_box();
        });
    };
}

void UnpackDraft::choose_draft()
{
    try {
        store().collect_draft();
    } catch (const std::exception& e) {
        show_failure(clip::from_path(store().preview_dir()), e);
        return;
    }
    std::string start;
    {
        // The lock covers just this copy. Held during the folder picker, it would block a worker
        // that reads the lists until the user answers.
        std::lock_guard l(lists().m);
        if (!lists().import_path.empty()) start = lists().import_path.front();
    }
    const std::string folder =
        Dialogs::current().pick_folder(this, QStringLiteral("请选择已打包的草稿或其父文件夹"), QString::fromStdString(start))
            .toStdString();
    // Runs directly on the user-interface thread, without a worker, so the bridge can be a local.
    UiBridge here(message(), this);
    try {
        clip::transfer::pick_out_draft(store(), lists(), folder, here, refresher(QPointer<ToolFrame>(this)));
    } catch (const std::exception& e) {
        show_failure(folder, e);
    }
}
