/*
 * Turns the target into a URL, hands it to the opener and warns if that fails.
 */
#include "windows/desktopopen.h"

#include "windows/dialogs.h"

#include <QApplication>

void open_on_desktop(const QString& target, const std::function<bool(const QUrl&)>& open)
{
    const bool address = target.contains(QStringLiteral("://"));
    // fromLocalFile keeps a "#" or "%" in a folder name literal.
    const QUrl url = address ? QUrl(target) : QUrl::fromLocalFile(target);
    if (open(url)) return;
    // A desktop without a file browser (or a browser) is told, never passed over.
    if (address)
        Dialogs::current().warning(QApplication::activeWindow(), QStringLiteral("无法打开网址"),
                                   QStringLiteral("无法打开网址：\n%1").arg(target));
    else
        Dialogs::current().warning(QApplication::activeWindow(), QStringLiteral("无法打开文件夹"),
                                   QStringLiteral("无法打开文件夹：\n%1\n请在文件管理器中手动打开它。").arg(target));
}
