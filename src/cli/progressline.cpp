#include "cli/progressline.h"

#include "cli/terminal.h"

#include <algorithm>

namespace clip::cli {

namespace {

// The file name of a progress report, on one line.
std::string base_name(const std::string& path)
{
#ifdef _WIN32
    std::string name = path.substr(path.find_last_of("/\\") + 1);
#else
    std::string name = path.substr(path.find_last_of('/') + 1);
#endif
    for (auto& c : name)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return name;
}

}  // namespace

std::string bar_line(const CopyProgress& p, int columns)
{
    // The last column stays free: a line that fills it makes some terminals
    // wrap, and the next redraw would start a new line.
    const std::size_t room = std::size_t(std::max(columns > 0 ? columns : 80, 2) - 1);
    const double f = p.bytes_total ? std::min(1.0, double(p.bytes_done) / double(p.bytes_total)) : 0.0;
    std::string pct = std::to_string(int(f * 100)) + "%";
    pct.insert(0, 4 - std::min<std::size_t>(4, pct.size()), ' ');
    if (room < 12) return pct.substr(pct.size() - std::min(pct.size(), room));

    const std::string name = base_name(p.current);
    const std::string what = p.step == ProgressStep::Archive    ? "正在压缩 "
                             : p.step == ProgressStep::Unpack   ? "正在解压 "
                             : p.step == ProgressStep::Check    ? "正在检查 "
                             : p.step == ProgressStep::ReadBack ? "正在读回校验 "
                             : p.step == ProgressStep::Join     ? "正在拼合分段 "
                                                                : "";
    // The check counts drafts, not bytes.
    const std::string sizes = p.step == ProgressStep::Check
                                  ? "  " + std::to_string(p.bytes_done) + " / " + std::to_string(p.bytes_total)
                                  : "  " + size_text(p.bytes_done) + " / " + size_text(p.bytes_total);

    // The bar takes a quarter of the line, 5 to 30 cells.
    const std::size_t bar_cells = std::clamp<std::size_t>(room / 4, 5, 30);
    std::string bar(std::size_t(f * double(bar_cells)), '#');
    bar.resize(bar_cells, ' ');
    std::string line = "[" + bar + "] " + pct;
    std::size_t left = room - std::min(room, display_width(line));
    // The sizes when a name still has room after them; the name cut in its middle.
    if (left >= sizes.size() + 2 + display_width(what) + 8) {
        line += sizes;
        left -= sizes.size();
    }
    // What the step does stays whole; the name gives way, then the step's words.
    if (left >= 2 + display_width(what) + 6) line += "  " + what + cut_middle(name, left - 2 - display_width(what));
    else if (left >= 2 + 4) line += "  " + cut_middle(name, left - 2);
    return line;
}

// While the system writes a run's data to the disk: what, and for how long,
// cut to the terminal's width like the bar.
std::string flush_line(const CopyProgress& p, int columns)
{
    const std::size_t room = std::size_t(std::max(columns > 0 ? columns : 80, 2) - 1);
    const std::string what = "正在写入磁盘... ";
    const std::string secs = "  " + std::to_string(int(p.seconds)) + " 秒";
    if (room < display_width(what) + secs.size() + 4) return cut_middle(what, room);
    return what + cut_middle(base_name(p.current), room - display_width(what) - secs.size()) + secs;
}

}  // namespace clip::cli
