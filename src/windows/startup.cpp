/*
 * Settles what can be settled before a QApplication exists. before_application answers the options
 * that need no window and checks the environment for a display; DisplayGuard then covers the
 * construction of the application, when a display that is named may still prove unreachable. Both
 * report through say_no_display.
 */
#include "windows/startup.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kHelp =
    "用法：cliptessa [-C DIR]\n"
    "剪辑草稿工具箱：查找剪辑软件的工作文件夹，打包和导入草稿，导出字幕、歌词和配音。\n"
    "\n"
    "  -C, --workdir DIR  存放 config.ini 和 draft-preview 的工作目录，不存在时创建\n"
#ifdef _WIN32
    "                     （默认：%CLIPTESSA_HOME%，否则 %APPDATA%\\cliptessa）\n"
#else
    "                     （默认：$CLIPTESSA_HOME，否则 ${XDG_DATA_HOME:-~/.local/share}/cliptessa）\n"
#endif
    "  -h, --help         显示帮助\n"
    "  --version          显示版本\n"
    "\n"
    "没有图形界面时请使用命令行程序 cliptessa-cli（cliptessa-cli --help）。\n";

// The %s takes the DISPLAY value in brackets, or nothing when it is unset.
const char* const kNoDisplay =
    "cliptessa：找不到可用的图形显示%s。\n"
    "请在桌面会话中启动本程序；没有桌面时请使用命令行程序 cliptessa-cli。\n";

bool set(const char* name)
{
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as not set.
    return v && *v;
}

void say_no_display()
{
    std::string where;
    if (set("DISPLAY")) where = std::string("（DISPLAY=") + std::getenv("DISPLAY") + "）";
    std::fprintf(stderr, kNoDisplay, where.c_str());
    std::fflush(stderr);
}

// Qt's handler is a plain function without an object, so the handler to restore lives here; guards
// must not be nested.
QtMessageHandler previous = nullptr;

// Qt's complaints while it looks for a display are replaced by ours.
void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        say_no_display();
        // Qt aborts once a fatal message's handler returns, so the process must end here.
        std::_Exit(1);
    }
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
    if (previous) previous(type, context, text);
}

}  // namespace

std::optional<int> before_application(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-C" || a == "--workdir") {
            // With "-C --help" the second word is therefore taken as a folder name.
            ++i;  // its value is not an option
        } else if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("cliptessa " CLIPTESSA_VERSION);
            return 0;
        }
    }
#ifndef _WIN32
    // Without a platform named and without an X or Wayland display there is
    // nowhere to show a window.
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        say_no_display();
        return 1;
    }
#endif
    return std::nullopt;
}

DisplayGuard::DisplayGuard()
{
    previous = qInstallMessageHandler(on_message);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(previous);
}
