#include "subtitles/subtitleexport.h"

#include "core/draftloop.h"
#include "core/durable.h"
#include "core/forwardingreporter.h"
#include "core/namefold.h"
#include "core/errortext.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/tempname.h"
#include "core/timestamp.h"
#include "core/u8path.h"
#include "subtitles/cuelist.h"
#include "subtitles/writers.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace clip::subtitles {

namespace {

// Creates exactly the folder `work`, where `folder` will be: its parent must
// exist, and an existing output folder is never written into.
void make_output_folder(const std::string& name, const std::string& folder, const std::string& work)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to_path(folder), ec))) throw OperationError(name, folder, "输出文件夹已存在");
    const bool made = fs::create_directory(to_path(work), ec);
    if (ec) throw OperationError(name, folder, "无法创建输出文件夹：" + system_error_text(ec));
    if (!made) throw OperationError(name, folder, "输出文件夹已存在");
}

// The output is written under a temporary name and takes its final name once
// it is on the disk. When it cannot, the hidden folder goes: nobody could use it.
void finish_output(const std::string& name, const std::string& work, const std::string& folder, Reporter& reporter)
{
    auto drop_work = [&] {
        std::error_code rm;
        platform::remove_tree(work, rm);
    };
    std::error_code ec;
    try {
        flush_to_disk(work, reporter, folder);
        if (publish(work, folder, ec)) return;
    } catch (const FileError& e) {
        drop_work();
        throw OperationError(name, e);
    }
    drop_work();
    throw OperationError(name, folder, ec == std::errc::file_exists ? std::string("输出文件夹已存在")
                                                                    : "无法创建输出文件夹：" + system_error_text(ec));
}

// What a failed writer had finished stays, under the final name, as it would
// have in a folder written in place; the error names the final place.
OperationError keep_finished(const OperationError& e, const std::string& name, const std::string& work,
                             const std::string& folder, Reporter& reporter)
{
    try {
        finish_output(name, work, folder, reporter);
    } catch (const std::exception&) {
        std::error_code ec;
        platform::remove_tree(work, ec);
    }
    std::string file = e.file();
    if (file.rfind(work, 0) == 0) file = folder + file.substr(work.size());
    // The writers know the draft by the name its files carry, perhaps shortened.
    return OperationError(name, file, e.cause());
}

// The writers' texts as they come, except a file's "…成功！": it waits until
// the next text, or until the folder that holds the file is on the disk under
// its final name, so that the run never says a file is done before it is.
class HeldSuccess final : public ForwardingReporter {
public:
    using ForwardingReporter::ForwardingReporter;
    void status(const std::string& text) override
    {
        release();
        if (text.find("成功！") != std::string::npos) held_ = text;
        else to_.status(text);
    }
    void release()
    {
        if (held_.empty()) return;
        to_.status(held_);
        held_.clear();
    }
    void drop() { held_.clear(); }

private:
    std::string held_;
};

}  // namespace

RunResult export_subtitles(const SubtitleOptions& options, Reporter& reporter)
{
    reporter.status("正在导出...");
    RunResult result;
    CueList list;  // this run's own cue list, its buffers kept from draft to draft
    std::set<std::string> swept;
    for_each_draft(options.group, result, reporter, "未导出", [&](DraftTurn& turn, const std::string& draft) {
        const std::string& name = turn.name();
        LeftOut left_out;
        const LeftOutScope named{left_out, result.skipped, name};
        const bool has_cues = turn.step(draft + "/draft_content.json", [&] { return list.extract(draft); });
        if (!has_cues) {
            reporter.warning("缺少内容", "你选择的草稿" + name + "中没有找到字幕！");
            return Turn::Next;
        }

        save_settings_or_fail(options.save_settings, name, "config.ini");

        const std::string folder = options.export_dir + "/" + stamped_name(name, "-导出的字幕-", time_stamp());
        // The files are named after the draft too: "{name}-字幕.txt" is the longest.
        const std::string file_name(cut_name(name, kNameBytes - std::string_view("-字幕.txt").size()));
        if (swept.insert(options.export_dir).second) remove_stale_temps(options.export_dir);
        const std::string work = options.export_dir + "/" + temp_name("subtitles");
        make_output_folder(name, folder, work);
        bool fonts_done = true;
        HeldSuccess writers(reporter);
        try {
            turn.step(work, [&] {
                const std::vector<Cue>& texts = list.cues();
                PlainTexts plain(texts);
                write_txt(texts, plain, file_name, work, writers);
                if (options.srt && options.srt_plain) write_srt_plain(texts, plain, file_name, work, writers);
                else if (options.srt) write_srt(texts, file_name, work, writers);
                if (options.lrc) write_lrc(texts, plain, file_name, work, writers);
                if (options.font) fonts_done = write_font(texts, file_name, work, writers, &left_out);
            });
        } catch (const OperationError& e) {
            writers.drop();
            throw keep_finished(e, name, work, folder, reporter);
        }
        finish_output(name, work, folder, reporter);
        writers.release();
        turn.made(folder);
        if (!fonts_done) {
            reporter.kept(folder);
            return turn.interrupted("字体复制被中断，" + folder + " 中只有部分字体");
        }
        return Turn::Next;
    });
    // Each writer told its own end; a run that wrote nothing, or did not
    // finish, says so instead of keeping "正在导出...".
    if (!result.complete())
        reporter.status(final_status(result, "", "字幕导出未全部完成：", "字幕导出已中断："));
    else if (result.paths.empty())
        reporter.status("未导出字幕：所选草稿中没有找到字幕");
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::subtitles
