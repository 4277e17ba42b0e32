/*
 * Describes the voice tab as a TabSpec and supplies its operation, which turns the clicked state
 * into VoiceOptions and passes the run's reporter along.
 */
#include "windows/tabs/exvoice.h"

#include "voice/clips.h"

namespace {

void voice_run(Run& run)
{
    clip::voice::VoiceOptions options;
    options.export_dir = run.click.path_text;
    options.group = run.lookup(run.click.draft_text);
    // Box 0 is is_open in tab_spec(). Box 1 is the remember box and is left to save_settings().
    options.open_after = run.click.boxes.at(0);
    // Passed as a function: the settings are written when the export calls it, not here.
    options.save_settings = run.save_settings();
    clip::voice::export_voice(options, run.reporter);
}

}  // namespace

const TabSpec& ExVoice::tab_spec()
{
    static const TabSpec shape{
        clip::ListStyle::Export,
        "exvoice_setting",
        "导出路径：",
        {{"完成后打开文件", "is_open"}, {"记住导出路径", "is_remember"}},
        "export_path",
        1,
        "一键导出",
        "你选择的文件有误！",
        0,
        &voice_run,
        "语音导出",
    };
    return shape;
}

ExVoice::ExVoice(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists)
    : ToolFrame(parent, message, store, lists, tab_spec())
{
    export_comb = path_comb;
}
