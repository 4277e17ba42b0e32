#pragma once
// Opening a folder in the desktop's file browser or an address in its web
// browser, for "完成后打开文件" and the help tab's links.
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <functional>

// Opens `target` (a folder path, or an address holding "://"); when the
// desktop cannot, a warning box says so and names it. `open` is the desktop's
// opener; tests hand one that fails. Runs on the user-interface thread.
void open_on_desktop(const QString& target,
                     const std::function<bool(const QUrl&)>& open = &QDesktopServices::openUrl);
