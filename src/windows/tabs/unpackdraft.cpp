#include "windows/tabs/unpackdraft.h"

#include "core/pathmanager.h"
#include "transfer/importer.h"
#include "windows/dialogs.h"
#include "windows/uibridge.h"

namespace {

void import_run(Run& run)
{
    std::string name = run.click.draft_text;
    // The Desktop entry: scan the Desktop and go on with what it holds.
    if (name == clip::last_component(run.store.desktop())) {
        const clip::DraftGroup found =
            UnpackDraft::pick_out_draft(run.store, run.store.desktop(), run.reporter, run.tab);
        if (found.empty()) return;
        name = clip::display_name(found);
    }
    clip::transfer::ImportOptions options;
    options.media_dir = run.click.path_text;
    options.group = run.lookup(name);
    options.only_index = run.click.boxes.at(0);
    options.save_settings = run.save_settings();
    clip::transfer::import_drafts(run.store, options, run.reporter);
}

}  // namespace

const TabSpec& UnpackDraft::tab_spec()
{
    static const TabSpec shape{
        TabKind::Import,
        "unpack_setting",
        "素材路径：",
        {{"仅导入索引", "is_only"}, {"保存打开路径", "is_save"}},
        "import_path",
        1,
        "一键导入",
        nullptr,
        10,
        &import_run,
    };
    return shape;
}

UnpackDraft::UnpackDraft(QWidget* parent, QLabel* message, clip::PathManager& store)
    : ToolFrame(parent, message, store, tab_spec())
{
    meta_comb = path_comb;
}

clip::DraftGroup UnpackDraft::pick_out_draft(clip::PathManager& store, const std::string& folder,
                                             clip::Reporter& reporter, QPointer<ToolFrame> tab)
{
    // An empty folder (a cancelled picker) holds nothing; it must not scan the working directory.
    clip::DraftGroup group;
    if (!folder.empty()) group = clip::transfer::scan_for_drafts(folder, store.list(clip::kDraftRoots));
    if (group.empty()) {
        reporter.warning("操作有误", "未找到草稿文件！");
        return {};
    }
    TabState& st = tab_state(TabKind::Import, store);
    {
        std::lock_guard l(st.m);
        clip::put_in_front(st.import_path, {folder});
        st.groups.insert(st.groups.begin(), group);
    }
    ui::post([tab] {
        if (!tab) return;
        tab->refresh_draft_box();
        tab->refresh_path_box();
    });
    reporter.status("草稿选择完毕！");
    return group;
}

void UnpackDraft::choose_draft()
{
    try {
        store().collect_draft();
    } catch (const std::exception& e) {
        show_failure(store().preview_dir().string(), e);
        return;
    }
    std::string start;
    {
        TabState& st = tab_state(TabKind::Import, store());
        std::lock_guard l(st.m);
        if (!st.import_path.empty()) start = st.import_path.front();
    }
    const std::string folder =
        Dialogs::current().pick_folder(this, QStringLiteral("请选择已打包的草稿或其父文件夹"), QString::fromStdString(start))
            .toStdString();
    UiBridge here(message(), this);
    try {
        pick_out_draft(store(), folder, here, QPointer<ToolFrame>(this));
    } catch (const std::exception& e) {
        show_failure(folder, e);
    }
}
