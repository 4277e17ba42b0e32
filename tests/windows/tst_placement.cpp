// Windows placed on the screen: the wanted position where the whole window
// fits, else centred. Runs on an offscreen screen of 1920x1080 device pixels
// at scale factor 2, where the wanted position would put the windows partly
// off the (960x540 logical) screen.
#include "windows/tablists.h"
#include "host/pathmanager.h"
#include "fakedialogs.h"
#include "testutil.h"
#include "windows/guide.h"
#include "windows/placement.h"
#include "windows/workframe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "patientwaits.h"

#include <memory>

// main() describes a screen in a JSON file and sets the platform and scale through the environment
// before QApplication exists, since Qt reads both while starting. One test then checks the placing
// arithmetic on plain rectangles, without a window. The other opens the setup window and the
// toolbox for real and checks that both lie inside the screen, frames included.
class TestPlacement : public QObject {
    Q_OBJECT

    static void inside_screen(QWidget* w)
    {
        // The available area and the frame geometry are both in logical pixels, so they compare
        // directly at scale 2.
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY2(screen.contains(w->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 not inside %5x%6")
                                .arg(w->frameGeometry().x())
                                .arg(w->frameGeometry().y())
                                .arg(w->frameGeometry().width())
                                .arg(w->frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
    }

private slots:
    void placed_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("fits") << QRect(0, 0, 1920, 1080) << QSize(576, 295) << QPoint(300, 250);
        // From 250 down, 295 rows end at 545, past 540. So the window is centred: (960 - 576) / 2
        // = 192 and (540 - 295) / 2 = 122, rounded down.
        QTest::newRow("too low") << QRect(0, 0, 960, 540) << QSize(576, 295) << QPoint(192, 122);
        // Only the width fails, as 300 + 576 = 876 exceeds 800, yet both directions are centred: y
        // becomes 392 instead of staying at 250.
        QTest::newRow("too far right") << QRect(0, 0, 800, 1080) << QSize(576, 295) << QPoint(112, 392);
        // The wanted position counts from the screen's own corner: 1920 + 300 = 2220.
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(576, 295) << QPoint(2220, 250);
        // Centring would give x = (400 - 576) / 2 = -88; it is held at 0 so that the left edge
        // stays visible.
        QTest::newRow("larger than the screen") << QRect(0, 0, 400, 300) << QSize(576, 295) << QPoint(0, 2);
    }
    void placed()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        // The leading :: picks the free function, which this slot's name would otherwise hide.
        QCOMPARE(::placed(screen, size, QPoint(300, 250)), expected);
    }

    void windowsInsideTheScreenAtScaleTwo()
    {
        // Confirms that the settings made in main() took effect; at another scale the windows
        // would not be tested on the small logical screen.
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 2.0);
        QTemporaryDir tmp;
        testutil::HostEnv env(tmp.path().toStdString());
        env.write_config();
        FakeDialogs dialogs;
        Dialogs::install(&dialogs);
        clip::PathManager store(env.workdir, env.desktop.string());
        store.read_path();
        {
            // The inner block destroys the window and its lists while the store and the fake
            // dialogs still exist.
            clip::TabLists lists;
            Guide g(store, lists);
            g.update_comb(5);
            g.show();
            QVERIFY(QTest::qWaitForWindowExposed(&g));
            inside_screen(&g);
            g.submit();
            QVERIFY(g.w);
            QVERIFY(QTest::qWaitForWindowExposed(g.w));
            inside_screen(g.w);
            g.w->close();
            QTRY_VERIFY(!g.w);
        }
        Dialogs::install(nullptr);
    }
};

int main(int argc, char** argv)
{
    // A screen the size of a common laptop panel, at scale 2.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    // The screen's own ratio is 1, so the factor of 2 comes from QT_SCALE_FACTOR alone and gives
    // 960x540 logical pixels.
    f.write("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"panel\", \"x\": 0, \"y\": 0, "
            "\"width\": 1920, \"height\": 1080, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
    f.close();
    // Named relative to the folder: Qt splits the platform's arguments at ':',
    // which a Windows drive letter holds.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    qputenv("QT_SCALE_FACTOR", "2");
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(dir.path())) return 1;
    // Starts while the current folder is the temporary one, where the relative name screen.json is
    // found. The old folder is restored right after.
    QApplication app(argc, argv);
    QDir::setCurrent(before);
    TestPlacement t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_placement.moc"
