// The command line's check before writing (pack --check, import --check, and
// the check every run makes) and pack --verify-written. The program under test
// sees the file systems CLIPTESSA_TEST_VOLUMES gives, and a disk that returns
// other bytes for the file CLIPTESSA_TEST_READBACK names.
#include "clifixture.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using clitest::Result;

class TestCliPreflight : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<testutil::HostEnv> env;
    QString cli;
    fs::path out;

    Result run(const QStringList& args, const QStringList& vars = {})
    {
        const QString dir = QString::fromStdString(env->workdir.string());
        QProcessEnvironment e = clitest::cli_env(tmp->filePath("home"), dir);
        for (const QString& v : vars) e.insert(v.section('=', 0, 0), v.section('=', 1));
        return clitest::run_cli(cli, args, dir, e);
    }
    QString s(const fs::path& p) { return QString::fromStdString(p.string()); }
    QString stick(const char* kind, unsigned long long free = 1ull << 40)
    {
        return "CLIPTESSA_TEST_VOLUMES=" + QString("%1 %2 ").arg(kind).arg(free) + s(out);
    }

private slots:
    void initTestCase()
    {
        cli = qEnvironmentVariable("CLIPTESSA_CLI");
        QVERIFY2(QFile::exists(cli), "CLIPTESSA_CLI must name the built cliptessa-cli");
    }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<testutil::HostEnv>(tmp->path().toStdString());
        env->write_config();
        out = env->base / "stick";
    }

    // The check alone: the plan on standard output, nothing made, not even -o.
    void pack_check_lists_the_plan()
    {
        clitest::make_trip(*env);
        const Result r = run({"pack", "Trip", "-o", s(out), "--check"}, {stick("fat32")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(s(out) + "（FAT32）") && r.out.contains("-收集的草稿-") &&
                     r.out.contains("a.mp4  11 B"),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains("写入前检查通过"), qPrintable(r.err));
        QVERIFY(!fs::exists(out));
    }

    // Every problem at once on standard error, status 1, nothing written:
    // by the check alone and by the run.
    void problems_refuse_the_run_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("--check") << QStringList{"--check"};
        QTest::newRow("run") << QStringList{};
        QTest::newRow("zip run") << QStringList{"--zip"};
    }
    void problems_refuse_the_run()
    {
        QFETCH(QStringList, extra);
        const fs::path d = clitest::make_trip(*env);
        testutil::write_file(d / "Cover.png", "1");
        testutil::write_file(d / "cover.png", "2");
        fs::create_directories(out);
        const Result r = run(QStringList{"pack", "Trip", "-o", s(out)} + extra, {stick("fat32", 5000)});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("空间不足") && r.err.contains("可用 " + QString("4.9 KiB")), qPrintable(r.err));
        // The names are only a problem in the folder form.
        if (!extra.contains("--zip")) QVERIFY2(r.err.contains("只有大小写不同"), qPrintable(r.err));
        QVERIFY(QDir(s(out)).isEmpty());
    }

    void import_check()
    {
        clitest::make_trip(*env);
        fs::create_directories(out);
        QCOMPARE(run({"pack", "Trip", "-o", s(out)}).code, 0);
        const fs::path media = env->base / "media";
        fs::create_directories(media);
        const Result r = run({"import", s(out), "--media", s(media), "--check"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(s(media / "Trip" / "a.mp4")) && r.out.contains(s(env->draft_root)),
                 qPrintable(r.out));
        QVERIFY(!fs::exists(media / "Trip"));
    }

    void verify_written()
    {
        clitest::make_trip(*env);
        fs::create_directories(out);
        Result r = run({"pack", "Trip", "-o", s(out), "--verify-written"}, {"CLIPTESSA_TEST_READBACK=a.mp4"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("磁盘可能有故障") && r.err.contains("a.mp4"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        r = run({"pack", "Trip", "-o", s(out), "--verify-written"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().size(), 1);
    }
};

QTEST_MAIN(TestCliPreflight)
#include "tst_cli_preflight.moc"
