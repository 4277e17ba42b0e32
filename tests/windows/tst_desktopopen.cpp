// "完成后打开文件" and the help links on a desktop that cannot open them: the
// user is told which folder or address did not open.
#include "fakedialogs.h"
#include "windows/desktopopen.h"

#include <QApplication>
#include <QtTest>

// The opener is passed in as a lambda whose result plays the desktop's answer, so nothing is
// really opened, and the warnings land in the installed fake.
class TestDesktopOpen : public QObject {
    Q_OBJECT

private slots:
    void init() { Dialogs::install(&fake_); }
    // Qt Test runs this after each data row on the same object. Without the clear, the "folder"
    // warning would still be there in the "address" row, giving 2 boxes instead of 1.
    void cleanup()
    {
        Dialogs::install(nullptr);
        fake_.calls.clear();
    }

    void opened_target_shows_nothing()
    {
        QUrl asked;
        open_on_desktop("/home/u/导出", [&](const QUrl& url) {
            asked = url;
            return true;
        });
        // A plain path must reach the opener as a file URL, with its non-ASCII name intact.
        QCOMPARE(asked, QUrl::fromLocalFile("/home/u/导出"));
        QVERIFY(fake_.calls.isEmpty());
    }

    void target_that_does_not_open_is_named_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("title");
        // The kind of target picks the title: a path gives the folder wording, an https address
        // the web wording.
        QTest::newRow("folder") << "/home/u/导出" << "无法打开文件夹";
        QTest::newRow("address") << "https://example.org/x" << "无法打开网址";
    }
    void target_that_does_not_open_is_named()
    {
        QFETCH(QString, target);
        QFETCH(QString, title);
        open_on_desktop(target, [](const QUrl&) { return false; });
        const auto boxes = fake_.boxes("warning");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, title);
        QVERIFY2(boxes[0].text.contains(target), qPrintable(boxes[0].text));
    }

private:
    FakeDialogs fake_;
};

QTEST_MAIN(TestDesktopOpen)
#include "tst_desktopopen.moc"
