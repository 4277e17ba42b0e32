// The setup window and the toolbox on a small screen (1024 by 600 at scale 1,
// a netbook's): each lies whole on the screen with room for a title bar,
// however long its status.
#include "tabfixture.h"

#include "windows/guide.h"
#include "windows/statusline.h"
#include "windows/workframe.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Title bar and borders that a window manager adds (none offscreen): 16 by
// 40 pixels in all, as the program allows for.
constexpr int kTitleBar = 32, kBorder = 8;

QRect with_frame(const QWidget* w)
{
    const QRect g = w->geometry();
    return g.adjusted(-kBorder, -kTitleBar, kBorder, kBorder);
}

bool on_screen(const QWidget* w)
{
    return w->screen()->availableGeometry().contains(with_frame(w));
}

QString where(const QWidget* w)
{
    const QRect r = with_frame(w);
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class TestFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void setup_window_fits();
    void toolbox_fits_with_any_ending();
};

void TestFit::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 600));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
}

void TestFit::setup_window_fits()
{
    TabFixture f;
    Guide g(*f.store, f.lists);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QVERIFY2(on_screen(&g), qPrintable(where(&g)));
    // With both texts above the boxes.
    g.message->setText(QStringLiteral("缺少Draft、Cache、Resources路径，请点击相应按钮来选取路径..."));
    g.found_label->setText(QStringLiteral("找到多个：Draft 12 个、Cache 12 个、Resources 12 个，可在下拉框中选择"));
    g.found_label->show();
    QApplication::processEvents();
    QVERIFY2(on_screen(&g), qPrintable(where(&g)));
    QVERIFY(g.rect().contains(QRect(g.submit_button->mapTo(&g, QPoint(0, 0)), g.submit_button->size())));
}

void TestFit::toolbox_fits_with_any_ending()
{
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY2(on_screen(box), qPrintable(where(box)));
    QStringList lines;
    for (int i = 1; i <= 60; ++i) lines << QStringLiteral("第%1个项目：草稿复制已取消，未生成包").arg(i);
    show_status(box->message, lines.join(QStringLiteral("；")), "/home/someone/Desktop/kept");
    QApplication::processEvents();
    QTRY_VERIFY2(on_screen(box), qPrintable(where(box)));
    delete box;
}

int main(int argc, char** argv)
{
    // A screen of 1024 by 600, whatever the machine or CTest set.
    QTemporaryDir dir;
    const QString config = dir.filePath("screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens":[{"name":"small","x":0,"y":0,"width":1024,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    file.close();
    // Qt splits the platform's arguments at ':', which a Windows path holds
    // after its drive: the file is named from its own folder.
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(dir.path())) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    qunsetenv("QT_SCALE_FACTOR");
    QApplication app(argc, argv);
    QDir::setCurrent(before);
    TestFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_fit.moc"
