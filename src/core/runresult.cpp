/*
 * Turns a run's result into display text. skipped_line formats one entry and both list forms build
 * on it: skipped_lines ends each entry with a line break, while skipped_summary puts the break in
 * front, so its text does not end in one.
 */
#include "core/runresult.h"

namespace clip {

const char* skip_reason(SkipKind kind)
{
    switch (kind) {
    case SkipKind::MissingMedia: return "素材文件不存在，未打包";
    case SkipKind::DanglingPath: return "素材路径指向的文件不存在";
    case SkipKind::Link: return "链接，未跟随，未复制";
    case SkipKind::NotAFile: return "不是文件，未复制";
    case SkipKind::BadName: return "文件名无效，未复制";
    case SkipKind::NoManifest: return "该草稿包没有校验清单";
    }
    return "未处理";
}

std::string skipped_line(const Skipped& s)
{
    std::string line = std::string(skip_reason(s.kind)) + "：";
    // The bytes of a multi-byte UTF-8 character are never equal to these three control characters,
    // so such characters pass through whole.
    for (char c : s.path) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\0') line += "\\0";
        else line += c;
    }
    if (!s.draft.empty()) line += "（草稿 " + s.draft + "）";
    return line;
}

std::string skipped_lines(const std::vector<Skipped>& list)
{
    std::string text;
    for (const auto& s : list) text += skipped_line(s) + "\n";
    return text;
}

std::string skipped_summary(const std::vector<Skipped>& list, std::size_t shown)
{
    std::string text = "有 " + std::to_string(list.size()) + " 个文件未处理：";
    std::size_t i = 0;
    for (; i < list.size() && i < shown; ++i) text += "\n" + skipped_line(list[i]);
    // With 12 entries and shown at 10, the loop stops at i = 10 and this line counts the other 2.
    if (i < list.size()) text += "\n……另有 " + std::to_string(list.size() - i) + " 个，见详细信息。";
    return text;
}

std::string final_status(const RunResult& result, const std::string& done, const std::string& partial,
                         const std::string& stopped)
{
    if (result.complete()) return done;
    std::string text = result.interrupted ? stopped : partial;
    // An interrupted run with nothing in unfinished yields the stopped text alone.
    for (std::size_t i = 0; i < result.unfinished.size(); ++i) text += (i ? "；" : "") + result.unfinished[i];
    return text;
}

}  // namespace clip
