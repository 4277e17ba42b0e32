// cliptessa: the window program. It works in the per-user working folder
// (config.ini, draft-preview, the short-lived icon file), whichever folder it
// is started from; -C DIR or $CLIPTESSA_HOME name another one.
#include "core/errortext.h"
#include "host/pathmanager.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "core/workfolder.h"
#include "windows/arguments.h"
#include "windows/desktopopen.h"
#include "windows/dialogs.h"
#include "windows/guide.h"
#include "windows/qttexts.h"
#include "windows/startup.h"
#include "windows/tablists.h"
#include "windows/widgetmap.h"

#include <QApplication>
#include <QDir>
#include <QMetaObject>
#include <QTranslator>

#include <memory>

namespace {

// The application, made under the guard that turns a missing display into a
// clear message.
QApplication* make_application(int& argc, char** argv)
{
    DisplayGuard guard;
    return new QApplication(argc, argv);
}

}  // namespace

int main(int argc, char** argv)
{
    if (auto status = before_application(argc, argv)) return *status;
    std::unique_ptr<QApplication> application(make_application(argc, argv));
    QApplication& app = *application;
    QApplication::setApplicationName(QStringLiteral("cliptessa"));

    // The interface is Chinese whatever the system's language: Qt's own
    // buttons and dialogs too.
    QTranslator qt_texts;
    if (load_qt_texts(qt_texts)) QApplication::installTranslator(&qt_texts);
    use_chinese_locale();

    if (const QString map = qEnvironmentVariable("CLIPTESSA_WIDGET_MAP"); !map.isEmpty()) start_widget_map(map);

    clip::platform::set_open_handler([](const std::string& target) {
        const QString t = QString::fromStdString(target);
        QMetaObject::invokeMethod(qApp, [t] { open_on_desktop(t); }, Qt::QueuedConnection);
    });

    // The one store, loaded before any window exists.
    std::unique_ptr<clip::PathManager> store;
    try {
        std::filesystem::path folder = work_folder_argument(QApplication::arguments());
        if (folder.empty()) folder = clip::default_work_folder();
        clip::make_work_folder(folder);
        if (!QDir::setCurrent(QString::fromStdString(clip::from_path(folder))))
            throw std::runtime_error("无法进入工作目录 " + clip::from_path(folder));
        store = clip::open_store(folder);
    } catch (const std::exception& e) {
        Dialogs::current().error(nullptr, QStringLiteral("配置文件错误"), QString::fromStdString(clip::error_text(e)));
        return 1;
    }

    // The tool tabs' lists, kept for the whole run as the store is.
    clip::TabLists lists;
    Guide guide(*store, lists);
    if (!guide.check_host_editor()) return 0;
    guide.show();
    guide.start();
    return app.exec();
}
