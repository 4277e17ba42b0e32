/*
 * Lets a window close at once when nothing runs, and otherwise asks first.
 */
#include "windows/closing.h"

#include "windows/dialogs.h"
#include "windows/uibridge.h"

#include <QString>

bool may_close_while_working(QWidget* window, StopScope scope)
{
    if (Workers::runs_to_stop() == 0) return true;
    const QString text = scope == StopScope::Program
                             ? QStringLiteral("还有操作正在进行。\n要停止它并退出程序吗？\n已完成的部分会保留，未完成的临时文件会被删除。")
                             : QStringLiteral("还有操作正在进行。\n要停止它并关闭工具箱吗？\n已完成的部分会保留，未完成的临时文件会被删除。");
    // Declining returns before stop_runs, so the runs go on; agreeing only signals them, without
    // waiting here.
    if (!Dialogs::current().stop_running(window, QStringLiteral("正在处理"), text)) return false;
    Workers::stop_runs();
    return true;
}
