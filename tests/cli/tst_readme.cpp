// The README's command-line block, run as written on a fresh home folder
// that holds a stand-in of the host editor (as under a Windows
// compatibility layer) and a package downloaded from another machine.
#include "clifixture.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;

class TestReadme : public QObject {
    Q_OBJECT

    // The first sh block after the "## Command line" heading.
    static QString command_block()
    {
        QFile f(qEnvironmentVariable("CLIPTESSA_SOURCE_DIR") + "/README.md");
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QString text = QString::fromUtf8(f.readAll());
        const qsizetype section = text.indexOf("\n## Command line");
        const qsizetype start = text.indexOf("```sh\n", section);
        const qsizetype end = text.indexOf("\n```", start);
        if (section < 0 || start < 0 || end < 0) return {};
        return text.mid(start + 6, end - start - 6);
    }

private slots:
    void blockRunsAsWritten_data()
    {
        QTest::addColumn<bool>("xdg");
        QTest::newRow("no XDG_DATA_HOME") << false;
        QTest::newRow("XDG_DATA_HOME set") << true;
    }
    void blockRunsAsWritten()
    {
        QFETCH(bool, xdg);
        const QString block = command_block();
        QVERIFY2(block.contains("cliptessa-cli"), "README has no command-line block");

        QTemporaryDir tmp;
        const fs::path home = tmp.filePath("home").toStdString();
        const fs::path data = xdg ? fs::path(tmp.filePath("data").toStdString()) : home / ".local/share";
        // The host editor as installed under a compatibility layer in the home folder.
        testutil::HostEnv host(home / ".wine/drive_c/users/me");
        clitest::make_trip(host);
        const fs::path vlog = host.make_draft("旅行Vlog", clitest::kContent);
        testutil::write_file(vlog / "textReading/c1.wav", "RIFF vlog");

        // A package made on another machine, waiting in ~/Downloads/packages.
        testutil::HostEnv away(tmp.filePath("away").toStdString());
        away.write_config();
        away.make_draft("海边", clitest::kContent);
        QProcessEnvironment awayEnv = QProcessEnvironment::systemEnvironment();
        awayEnv.insert("HOME", tmp.filePath("away"));
        awayEnv.insert("CLIPTESSA_HOME", QString::fromStdString(away.workdir.string()));
        QProcess pack;
        pack.setProcessEnvironment(awayEnv);
        pack.start(qEnvironmentVariable("CLIPTESSA_CLI"),
                   {"pack", "海边", "-o", QString::fromStdString((home / "Downloads/packages").string())});
        QVERIFY(pack.waitForFinished(60000));
        QCOMPARE(pack.exitCode(), 0);

        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", QString::fromStdString(home.string()));
        e.remove("CLIPTESSA_HOME");
        if (xdg) e.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
        else e.remove("XDG_DATA_HOME");
        // The block calls the program by its installed name.
        const QString bin = tmp.filePath("bin");
        QDir().mkpath(bin);
        QVERIFY(QFile::link(qEnvironmentVariable("CLIPTESSA_CLI"), bin + "/cliptessa-cli"));
        e.insert("PATH", bin + ":" + e.value("PATH"));
        const QString start = tmp.filePath("start");
        QDir().mkpath(start);
        QProcess sh;
        sh.setProcessEnvironment(e);
        sh.setWorkingDirectory(start);
        sh.setStandardInputFile(QProcess::nullDevice());
        sh.start("bash", {"-euo", "pipefail", "-c", block});
        QVERIFY(sh.waitForFinished(240000));
        const QString out = QString::fromUtf8(sh.readAllStandardOutput());
        const QString err = QString::fromUtf8(sh.readAllStandardError());
        QVERIFY2(sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0, qPrintable(out + err));

        // Settings in the per-user folder, nothing in the folder it ran in.
        QVERIFY(fs::exists(data / "cliptessa/config.ini"));
        QVERIFY(fs::exists(data / "cliptessa/draft-preview/Trip.lnk"));
        QVERIFY(QDir(start).isEmpty());
        // Two archives, the subtitles and the voice clips in ~/Out; the package imported.
        const QStringList made = QDir(QString::fromStdString((home / "Out").string())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        QCOMPARE(made.filter(QRegularExpression("^Trip-收集的草稿-.*\\.zip$")).size(), 1);
        QCOMPARE(made.filter(QRegularExpression("^旅行Vlog-收集的草稿-.*\\.zip$")).size(), 1);
        QCOMPARE(made.filter(QRegularExpression("^Trip-导出的字幕-")).size(), 1);
        QCOMPARE(made.filter(QRegularExpression("^Trip-收集的配音-")).size(), 1);
        QVERIFY(fs::exists(host.draft_root / "海边/draft_content.json"));
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            if (!line.contains('\t')) QVERIFY2(QFileInfo::exists(line), qPrintable(line));  // every printed path exists
    }
};

QTEST_GUILESS_MAIN(TestReadme)
#include "tst_readme.moc"
