// cliptessa: the window program. It takes no arguments; it works in the
// current directory, which holds config.ini and draft-preview.
#include "core/errortext.h"
#include "core/pathmanager.h"
#include "core/platform.h"
#include "windows/dialogs.h"
#include "windows/guide.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QTranslator>
#include <QUrl>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cliptessa"));

    // The interface is Chinese whatever the system's language: Qt's own
    // buttons and dialogs too.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_texts);

    clip::platform::set_open_handler([](const std::string& target) {
        const QString t = QString::fromStdString(target);
        const QUrl url = t.contains(QStringLiteral("://")) ? QUrl(t) : QUrl::fromLocalFile(t);
        QMetaObject::invokeMethod(qApp, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
    });

    // The one store, loaded before any window exists.
    std::unique_ptr<clip::PathManager> store;
    try {
        store = clip::open_store(".");
    } catch (const std::exception& e) {
        Dialogs::current().error(nullptr, QStringLiteral("配置文件错误"), QString::fromStdString(clip::error_text(e)));
        return 1;
    }

    Guide guide(*store);
    if (!guide.check_host_editor()) return 0;
    guide.show();
    guide.start();
    return app.exec();
}
