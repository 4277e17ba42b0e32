#include "subtitles/subtitleexport.h"

#include "core/errortext.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "subtitles/cuelist.h"
#include "subtitles/writers.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace clip::subtitles {

namespace {

// Creates exactly this folder: its parent must exist, and an existing one is
// never written into.
void make_output_folder(const std::string& name, const std::string& folder)
{
    const fs::path p = to_path(folder);
    std::error_code ec;
    const bool made = fs::create_directory(p, ec);
    if (ec) throw OperationError(name, folder, "无法创建输出文件夹：" + system_error_text(ec));
    if (!made) throw OperationError(name, folder, "输出文件夹已存在");
}

}  // namespace

RunResult export_subtitles(const SubtitleOptions& options, Reporter& reporter)
{
    reporter.status("正在导出...");
    RunResult result;
    CueList list;  // this run's own cue list, its buffers kept from draft to draft
    for (const std::string& draft : options.group) {
        const std::string name = folder_name(draft);
        if (result.stop_before(reporter.stop_requested(), name)) break;
        reporter.set_draft(name);
        LeftOut left_out;
        const LeftOutScope named{left_out, result.skipped, name};
        bool has_cues = false;
        try {
            has_cues = list.analyse_meta(draft);
        } catch (const FileError& e) {
            throw OperationError(name, e);
        } catch (const std::exception& e) {
            throw OperationError(name, draft + "/draft_content.json", cause_text(e));
        }
        if (!has_cues) {
            reporter.warning("缺少内容", "你选择的草稿" + name + "中没有找到字幕！");
            continue;
        }

        save_settings_or_fail(options.save_settings, name, "config.ini");

        const std::string folder = options.export_dir + "/" + name + "-导出的字幕-" + time_stamp();
        bool fonts_done = true;
        try {
            make_output_folder(name, folder);
            const std::vector<Cue>& texts = list.cues();
            PlainTexts plain(texts);
            write_txt(texts, plain, name, folder, reporter);
            if (options.srt && options.srt_plain) write_srt_plain(texts, plain, name, folder, reporter);
            else if (options.srt) write_srt(texts, name, folder, reporter);
            if (options.lrc) write_lrc(texts, plain, name, folder, reporter);
            if (options.font) fonts_done = write_font(texts, name, folder, reporter, &left_out);
        } catch (const OperationError&) {
            throw;
        } catch (const FileError& e) {
            throw OperationError(name, e);
        } catch (const std::exception& e) {
            throw OperationError(name, folder, cause_text(e));
        }
        result.push_back(folder);
        reporter.created(folder);
        if (!fonts_done) {
            result.interrupted = true;
            reporter.kept(folder);
            result.unfinished.push_back(name + "：字体复制被中断，" + folder + " 中只有部分字体");
            break;
        }
    }
    reporter.set_draft({});
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::subtitles
