/*
 * Turns a running host editor process into the message shown to the user.
 */
#include "host/hosteditor.h"

#include "core/platform.h"

namespace clip {

std::optional<std::string> host_editor_refusal()
{
    if (!platform::process_running(kHostEditorProcess)) return std::nullopt;
    return "检测到Montavi正在后台运行，\n请关闭Montavi后重新启动本程序！";
}

}  // namespace clip
