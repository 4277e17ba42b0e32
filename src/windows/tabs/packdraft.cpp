/*
 * Describes the pack tab as a TabSpec and supplies its operation. Unlike the subtitle and voice
 * runs, this one also hands the store to the called function.
 */
#include "windows/tabs/packdraft.h"

#include "transfer/package.h"

namespace {

void pack_run(Run& run)
{
    clip::transfer::PackOptions options;
    options.export_dir = run.click.path_text;
    options.group = run.lookup(run.click.draft_text);
    options.only_index = run.click.boxes.at(0);
    options.zip = run.click.boxes.at(1);
    options.open_after = run.click.boxes.at(2);
    // Index 3 is skipped because it is the remember box, which save_settings() handles. The verify
    // box was put after it, so the indexes of the first four boxes and the remember_box value of 3
    // still hold.
    options.verify_written = run.click.boxes.at(4);
    options.save_settings = run.save_settings();
    clip::transfer::pack_drafts(run.store, options, run.reporter);
}

}  // namespace

const TabSpec& PackDraft::tab_spec()
{
    // Made once and kept for the whole program, so a reference to it stays valid after a tab is
    // closed.
    static const TabSpec shape{
        clip::ListStyle::Export,
        "pack_setting",
        "导出路径：",
        {{"仅导出索引", "is_only"}, {"打包为单文件", "is_zip"}, {"完成后打开文件", "is_open"}, {"记住导出路径", "is_remember"},
         // Beyond the four of the tab's layout: read the package back from the disk.
         {"写入后校验", "is_verify"}},
        "export_path",
        3,
        "一键导出",
        "请在默认打开的位置内选取！",
        0,
        &pack_run,
        "打包",
    };
    return shape;
}

PackDraft::PackDraft(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists)
    : ToolFrame(parent, message, store, lists, tab_spec())
{
    export_comb = path_comb;
}
