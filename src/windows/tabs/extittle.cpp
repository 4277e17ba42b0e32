/*
 * Describes the subtitle tab as a TabSpec and supplies its operation; ToolFrame builds the widgets
 * and calls subtitle_run() on the worker with the state of the click.
 */
#include "windows/tabs/extittle.h"

#include "subtitles/subtitleexport.h"

namespace {

void subtitle_run(Run& run)
{
    clip::subtitles::SubtitleOptions options;
    options.export_dir = run.click.path_text;
    options.group = run.lookup(run.click.draft_text);
    // The indexes follow the order of the boxes in tab_spec(); moving a box there means changing
    // them here. Box 3, the remember box, is read by save_settings().
    options.srt = run.click.boxes.at(0);
    options.lrc = run.click.boxes.at(1);
    options.font = run.click.boxes.at(2);
    options.save_settings = run.save_settings();
    clip::subtitles::export_subtitles(options, run.reporter);
}

}  // namespace

const TabSpec& ExTittle::tab_spec()
{
    static const TabSpec shape{
        clip::ListStyle::Export,
        "extittle_setting",
        "导出路径：",
        {{"导出SRT字幕", "is_srt"}, {"导出LRC歌词", "is_lrc"}, {"连同字体导出", "is_font"}, {"记住导出路径", "is_remember"}},
        "export_path",
        3,
        "一键导出",
        "你选择的文件有误！",
        0,
        &subtitle_run,
        "字幕导出",
    };
    return shape;
}

ExTittle::ExTittle(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists)
    : ToolFrame(parent, message, store, lists, tab_spec())
{
    // Another name for the base class's path box, not a second widget.
    export_comb = path_comb;
}
