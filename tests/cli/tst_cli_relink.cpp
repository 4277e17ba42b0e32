// cliptessa-cli relink run as a process on temporary folders.
#include "clifixture.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

using clitest::Result;

// Runs the relink command as a separate process on a draft whose media paths are gone, then checks
// the exit code, the output and the draft's JSON files on disk. Qt Test calls init before each
// test and each data row, so every case starts from a new temporary folder with settings in it.
// make_moved_trip then adds the draft and the one file that can be found, and run starts the
// program inside that folder. The tests expect exit code 0 for a finished relink, 1 for a folder
// that is no draft and 2 for wrong arguments.
QString s(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

class TestCliRelink : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<testutil::HostEnv> env;
    QString cli;

    Result run(const QStringList& args)
    {
        const QString dir = s(env->workdir);
        return clitest::run_cli(cli, args, dir, clitest::cli_env(tmp->filePath("home"), dir));
    }

    // Trip in the Draft root names a.mp4 and b.mp4 under a folder that is gone;
    // <base>/found holds a.mp4.
    fs::path make_moved_trip()
    {
        // The listing names both files while the content names only a.mp4, and only a.mp4 exists
        // under found. A relink therefore has one file to link and one it cannot find.
        const std::string meta = clitest::meta_listing({"/gone/a.mp4", "/gone/b.mp4"});
        const fs::path d = env->make_draft("Trip", R"({"materials":{"videos":[{"path":"/gone/a.mp4"}]}})", meta);
        write_file(env->base / "found/deep/a.mp4", "video");
        return d;
    }

private slots:
    void initTestCase()
    {
        // An unset variable gives an empty path, which does not exist, so the check fails here and
        // Qt Test runs none of the tests.
        cli = qEnvironmentVariable("CLIPTESSA_CLI");
        QVERIFY2(QFile::exists(cli), "CLIPTESSA_CLI must name the built cliptessa-cli");
    }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        // HostEnv is built on the new folder's path, so tmp has to be replaced first.
        env = std::make_unique<testutil::HostEnv>(tmp->path().toStdString());
        env->write_config();
    }

    // By name in the Draft root: a dry run lists, the run rewrites, and both
    // end with the summary on standard output.
    void dryRunThenRun()
    {
        const fs::path d = make_moved_trip();
        const std::string meta = read_file(d / "draft_meta_info.json");
        const QString found = s(env->base / "found/deep/a.mp4");

        Result r = run({"relink", "Trip", "--dry-run", "--search", s(env->base / "found"), s(env->base / "Desktop")});
        QCOMPARE(r.code, 0);
        // a.mp4 stands in both JSON files but counts as one linked item, and the missing b.mp4
        // does not change exit code 0.
        QCOMPARE(r.lines(), (QStringList{"将链接素材：/gone/a.mp4 -> " + found, "未找到素材：/gone/b.mp4",
                                         "摘要：已链接 1 个，有歧义 0 个，未找到 1 个（试运行，草稿未改动）"}));
        QCOMPARE(read_file(d / "draft_meta_info.json"), meta);

        r = run({"relink", "Trip", "--search=" + s(env->base / "found")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().last(), QString("摘要：已链接 1 个，有歧义 0 个，未找到 1 个"));
        QCOMPARE(read_file(d / "draft_meta_info.json"),
                 clitest::meta_listing({(env->base / "found/deep/a.mp4"), "/gone/b.mp4"}));
        QVERIFY(read_file(d / "draft_content.json").find(found.toStdString()) != std::string::npos);
    }

    // A draft named by its path needs no settings, and none are made.
    void draftByPathWithoutSettings()
    {
        const fs::path d = make_moved_trip();
        // init has written this file, so it is removed to show that the run neither needs it nor
        // creates it again.
        fs::remove(env->workdir / "config.ini");
        const Result r = run({"relink", s(d), "--search", s(env->base / "found")});
        QCOMPARE(r.code, 0);
        QVERIFY(!fs::exists(env->workdir / "config.ini"));
        QVERIFY(read_file(d / "draft_meta_info.json").find("found/deep/a.mp4") != std::string::npos);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // Trip and the folder "." exist, so each row is refused only for the mistake it is named
        // after.
        QTest::newRow("no search") << QStringList{"relink", "Trip"};
        QTest::newRow("search names nothing") << QStringList{"relink", "Trip", "--search", "nowhere"};
        QTest::newRow("unknown draft") << QStringList{"relink", "NoSuchDraft", "--search", "."};
        QTest::newRow("two drafts") << QStringList{"relink", "Trip", "Trip", "--search", "."};
        QTest::newRow("unknown option") << QStringList{"relink", "Trip", "--search", ".", "--fast"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const fs::path d = make_moved_trip();
        const std::string meta = read_file(d / "draft_meta_info.json");
        const Result r = run(args);
        QCOMPARE(r.code, 2);
        // Usage errors leave standard output empty, and the unchanged listing shows that the draft
        // was not touched before the refusal.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(read_file(d / "draft_meta_info.json"), meta);
    }

    // A folder given to search is not a draft.
    void notADraft()
    {
        // Called only for the found folder it creates, which exists but holds no
        // draft_content.json.
        make_moved_trip();
        const Result r = run({"relink", s(env->base / "found"), "--search", s(env->base / "found")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("draft_content.json"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCliRelink)
#include "tst_cli_relink.moc"
