/*
 * Checks path handling done on text: taking the last name, making a path absolute and telling
 * whether two paths mean the same folder. Most cases are table rows of inputs and expected
 * results, using paths that need not exist on the machine. One test changes the working directory
 * of the whole process and has to put it back before it can fail.
 */
#include "core/paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestPaths : public QObject {
    Q_OBJECT

private slots:
    void last_component_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("folder");
        QTest::newRow("slash") << "/home/u/Drafts/trip" << "trip" << "trip";
        QTest::newRow("backslash") << "D:\\Drafts\\草稿" << "草稿" << "草稿";
        QTest::newRow("mixed") << "D:/Drafts\\a/b\\c" << "c" << "c";
        QTest::newRow("none") << "trip" << "trip" << "trip";
        // Here the two functions part: last_component gives what follows the last separator, which
        // is nothing, while folder_name skips trailing separators first and finds "b".
        QTest::newRow("trailing") << "/a/b/" << "" << "b";
        QTest::newRow("trailing backslashes") << "D:\\Drafts\\trip\\\\" << "" << "trip";
        QTest::newRow("root") << "/" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void last_component()
    {
        QFETCH(QString, path);
        QFETCH(QString, last);
        QFETCH(QString, folder);
        QCOMPARE(QString::fromStdString(clip::last_component(path.toStdString())), last);
        QCOMPARE(QString::fromStdString(clip::folder_name(path.toStdString())), folder);
    }

    void make_absolute_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "a/b" << "/x" << "/x/a/b";
        QTest::newRow("dot-dot") << "../a" << "/x/y" << "/x/a";
        // The empty and "." parts drop out and ".." takes "c" away, which leaves /a/b/d.
        QTest::newRow("absolute ignores base") << "/a//b/./c/../d" << "/x" << "/a/b/d";
        QTest::newRow("above the root") << "/../../a" << "/x" << "/a";
        QTest::newRow("trailing separator") << "a/b/" << "/x" << "/x/a/b";
        QTest::newRow("empty is the base") << "" << "/x/./y/" << "/x/y";
        // make_absolute splits at slashes only, unlike same_folder below, which takes a backslash
        // as a separator too.
        QTest::newRow("backslash is a name character") << "a\\b" << "/x" << "/x/a\\b";
        QTest::newRow("root") << "/" << "/x" << "/";
    }
    void make_absolute()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(clip::make_absolute(path.toStdString(), base.toStdString())), expected);
    }

    void relative_paths_use_the_working_directory()
    {
        QTemporaryDir tmp;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
        // Asked of the system rather than taken from tmp, since the temporary path may run through
        // a link and then reads differently once entered.
        const std::string root = QDir::current().absolutePath().toStdString();
        // The base "sub" is relative as well, so it is itself resolved against the working
        // directory.
        const std::string a = clip::make_absolute("x/../y"), b = clip::make_absolute("y", "sub");
        const bool same = clip::same_folder("draft-preview/", root + "/Draft-Preview");
        // Restored before the first QCOMPARE: a failing check returns at once and would leave
        // later tests in a folder that tmp has deleted.
        QDir::setCurrent(old);
        QCOMPARE(a, root + "/y");
        QCOMPARE(b, root + "/sub/y");
        QVERIFY(same);
    }

    void same_folder_data()
    {
        // Bytes, so that broken UTF-8 reaches the comparison as it is.
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << QByteArray("/w/draft-preview") << QByteArray("/w/draft-preview") << true;
        QTest::newRow("trailing separator") << QByteArray("/w/draft-preview/") << QByteArray("/w/draft-preview") << true;
        QTest::newRow("dot parts") << QByteArray("/w/./x/../draft-preview") << QByteArray("/w/draft-preview") << true;
        QTest::newRow("backslashes") << QByteArray("/w\\draft-preview") << QByteArray("/w/draft-preview") << true;
        // Once the backslashes count as separators, "x" and ".." cancel out and the trailing one
        // is dropped.
        QTest::newRow("backslash dot-dot") << QByteArray("/w\\x\\..\\draft-preview\\") << QByteArray("/w/draft-preview")
                                           << true;
        QTest::newRow("letter case") << QByteArray("/W/Draft-Preview") << QByteArray("/w/draft-preview") << true;
        QTest::newRow("letter case beyond ASCII") << QByteArray("/Überall/ÉTÉ/Δ/Жк") << QByteArray("/überall/été/δ/жК")
                                                  << true;
        QTest::newRow("Chinese") << QByteArray("/用户/草稿") << QByteArray("/用户/草稿") << true;
        QTest::newRow("different Chinese") << QByteArray("/用户/草稿") << QByteArray("/用户/草槁") << false;
        // This row and the next begin with the whole of the other path, so a comparison by prefix
        // would wrongly accept them.
        QTest::newRow("sub-folder") << QByteArray("/w/draft-preview/x") << QByteArray("/w/draft-preview") << false;
        QTest::newRow("other") << QByteArray("/w/draft-previews") << QByteArray("/w/draft-preview") << false;
        // Each path ends in a lead byte with nothing after it. Decoding would turn both into the
        // same replacement character, so bytes that are not valid UTF-8 must be compared as they
        // are.
        QTest::newRow("broken UTF-8") << QByteArray("/w/\xC3") << QByteArray("/w/\xC4") << false;
        QTest::newRow("broken UTF-8, same bytes") << QByteArray("/w/\xC3x") << QByteArray("/w/\xC3x") << true;
    }
    void same_folder()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QCOMPARE(clip::same_folder(a.toStdString(), b.toStdString()), same);
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
