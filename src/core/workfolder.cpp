/*
 * Picks the working folder from environment variables, the first usable one winning, and creates
 * it on request. An empty variable counts as unset. Choosing a folder doesn't create it, so
 * make_work_folder has to run before anything is written there.
 */
#include "core/workfolder.h"

#include "core/errortext.h"
#include "core/u8path.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace clip {
namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

fs::path default_work_folder()
{
    std::error_code ec;
    // A relative value is resolved against the current directory, unlike the relative
    // XDG_DATA_HOME below, which is skipped.
    if (const std::string own = env(kWorkFolderVariable); !own.empty()) return fs::absolute(to_path(own), ec);
#ifdef _WIN32
    if (const std::string appdata = env("APPDATA"); !appdata.empty()) return to_path(appdata) / "cliptessa";
#endif
    if (const std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && to_path(xdg).is_absolute())
        return to_path(xdg) / "cliptessa";
    const std::string home = env("HOME");
    if (home.empty() || !to_path(home).is_absolute())
        throw std::runtime_error("无法确定用户主目录（HOME 未设置），请用 -C DIR 或 " + std::string(kWorkFolderVariable) +
                                 " 指定工作目录");
    return to_path(home) / ".local" / "share" / "cliptessa";
}

void make_work_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A second code, so that the cause from create_directories survives for the message; the
    // folder test alone decides success.
    std::error_code probe;
    if (fs::is_directory(folder, probe)) return;
    throw std::runtime_error("无法创建工作目录 " + from_path(folder) + "：" +
                             (ec ? system_error_text(ec) : std::string("同名的文件已存在")));
}

}  // namespace clip
