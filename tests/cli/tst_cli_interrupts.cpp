// cliptessa-cli stopped in the middle of a copy or an archive: by SIGINT or
// SIGTERM (cleans up, prints a summary, exits 130/143) or by SIGKILL (leaves
// only temporary names, which the next run removes).
#include "clifixture.h"
#include "deadfuse.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::HostEnv;

namespace {

// Every path below `root` whose name contains `part`; never throws while
// the program changes the tree.
std::vector<fs::path> find_named(const fs::path& root, const std::string& part)
{
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path());
    return out;
}

// Whether process `pid` is writing a file below `root` (one whose name holds
// `part`; for ".part" also one with no name yet, the form a copy takes where
// the file system allows it) that holds at least `from` bytes and fewer than `to`.
bool writes_below(qint64 pid, const fs::path& root, const std::string& part, std::uintmax_t from, std::uintmax_t to)
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        if (link_ec || !target.starts_with(root.string() + "/")) continue;
        const bool unnamed = part == ".part" && target.ends_with(" (deleted)");
        if (!unnamed && fs::path(target).filename().string().find(part) == std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::uintmax_t(st.st_size) >= from && std::uintmax_t(st.st_size) < to) return true;
    }
    return false;
}

// Whether every thread of process `pid` has stopped (or the process is gone).
bool stopped(qint64 pid)
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string text;
        std::getline(in, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size()) continue;  // the thread has just ended
        const char state = text[close + 2];
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
    }
    return true;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file of `size` bytes: zeros (a sparse file) or random bytes that do not compress.
void make_file(const fs::path& file, std::uintmax_t size, bool random)
{
    fs::create_directories(file.parent_path());
    if (!random) {
        std::ofstream(file).close();
        fs::resize_file(file, size);
        return;
    }
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::ofstream out(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    for (std::uintmax_t done = 0; done < size; done += buf.size()) {
        in.read(buf.data(), std::streamsize(buf.size()));
        out.write(buf.data(), std::streamsize(buf.size()));
    }
}

}  // namespace

class TestCliInterrupts : public QObject {
    Q_OBJECT

    QString cli;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<HostEnv> a, b;  // the packing and the importing machine
    fs::path out;

    static constexpr std::uintmax_t kBig = 96ull << 20;

    // Starts the program; a small copy step makes its copies slow.
    std::unique_ptr<QProcess> start(const QStringList& args, const fs::path& workdir, bool slow_copy)
    {
        const QString dir = QString::fromStdString(workdir.string());
        QProcessEnvironment env = clitest::cli_env(QString::fromStdString((workdir.parent_path() / "home").string()), dir);
        if (slow_copy) env.insert("CLIPTESSA_COPY_CHUNK", "512");
        return clitest::start_cli(cli, args, dir, env);
    }

    // Waits until the program writes the big file below `root` (a copy's file,
    // or the archive with `part` ".zip"), and sends the signal while that work
    // is far from done. The program is held (SIGSTOP) while this is checked and
    // receives the signal before it goes on, so that it cannot have passed that
    // work meanwhile, however slowly the test itself runs on a busy machine.
    bool signal_when(QProcess& p, const fs::path& root, const std::string& part, int sig)
    {
        const qint64 pid = p.processId();
        // A copy's small files (the draft's own) are never taken for the big one.
        const std::uintmax_t from = part == ".zip" ? 0 : 1u << 20, to = kBig / 2;
        for (;;) {
            if (writes_below(pid, root, part, from, to)) {
                ::kill(pid_t(pid), SIGSTOP);
                while (!stopped(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const bool met = writes_below(pid, root, part, from, to);
                if (met) ::kill(pid_t(pid), sig);
                ::kill(pid_t(pid), SIGCONT);
                if (met) return true;
            }
            if (p.waitForFinished(2)) return false;  // ended before it got there
        }
    }

    QStringList pack_args(bool zip) const
    {
        QStringList args{"pack", "Trip", "-o", QString::fromStdString(out.string())};
        if (zip) args << "--zip";
        return args;
    }

    // A package made without interruption, for the import.
    fs::path package()
    {
        auto p = start(pack_args(false), a->workdir, false);
        p->waitForFinished(120000);
        return fs::path(QString::fromUtf8(p->readAllStandardOutput()).trimmed().toStdString());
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
        const fs::path base(tmp->path().toStdString());
        a = std::make_unique<HostEnv>(base / "first");
        b = std::make_unique<HostEnv>(base / "second");
        a->write_config();
        b->write_config();
        out = base / "out";
        fs::create_directories(out);
        fs::create_directories(b->cache / "metas");
    }

    void pack_interrupted_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("in_archive");
        QTest::newRow("SIGINT during the media copy") << int(SIGINT) << false;
        QTest::newRow("SIGTERM during the media copy") << int(SIGTERM) << false;
        QTest::newRow("SIGINT during the archive") << int(SIGINT) << true;
    }
    void pack_interrupted()
    {
        QFETCH(int, sig);
        QFETCH(bool, in_archive);
        const fs::path big = a->base / "Shoot" / "big.mov";
        make_file(big, kBig, in_archive);
        a->make_draft("Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + big.string() + R"("}]}]})");

        auto p = start(pack_args(in_archive), a->workdir, !in_archive);
        QVERIFY(signal_when(*p, out, in_archive ? ".zip" : ".part", sig));
        QVERIFY(p->waitForFinished(120000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        const QString printed = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == (sig == SIGTERM ? 143 : 130), qPrintable(QString("exit %1: %2").arg(p->exitCode()).arg(err)));
        QVERIFY2(err.contains(sig == SIGTERM ? "已中断（SIGTERM）" : "已中断（SIGINT）"), qPrintable(err));
        QVERIFY2(err.contains("摘要"), qPrintable(err));
        QCOMPARE(find_named(tmp->path().toStdString(), ".cliptessa-"), std::vector<fs::path>{});
        if (!in_archive) {
            // The package was never complete: nothing of it is left.
            QVERIFY(fs::is_empty(out));
            QVERIFY(printed.isEmpty());
            QVERIFY2(err.contains("Trip：复制被中断，未生成包"), qPrintable(err));
        } else {
            // The archive is written straight from the sources: nothing is left.
            QVERIFY(fs::is_empty(out));
            QVERIFY(printed.isEmpty());
            QVERIFY2(err.contains("Trip：压缩被中断，未生成包"), qPrintable(err));
        }
    }

    void import_interrupted_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("in_draft");  // the big file lies in the draft, not in the media
        QTest::newRow("SIGINT during the media copy") << int(SIGINT) << false;
        QTest::newRow("SIGTERM during the draft copy") << int(SIGTERM) << true;
    }
    void import_interrupted()
    {
        QFETCH(int, sig);
        QFETCH(bool, in_draft);
        const fs::path big = a->base / "Shoot" / "big.mov";
        make_file(big, kBig, false);
        const fs::path d =
            a->make_draft("Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + big.string() + R"("}]}]})");
        if (in_draft) {
            fs::create_directories(d / "textReading");
            fs::rename(big, d / "textReading" / "big.wav");
        }
        const fs::path pkg = package();
        QVERIFY(fs::is_directory(pkg));

        auto p = start({"import", QString::fromStdString(pkg.string())}, b->workdir, true);
        QVERIFY(signal_when(*p, in_draft ? b->draft_root : b->cache / "metas", ".part", sig));
        QVERIFY(p->waitForFinished(120000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitCode() == (sig == SIGTERM ? 143 : 130), qPrintable(QString("exit %1: %2").arg(p->exitCode()).arg(err)));
        QVERIFY2(err.contains("摘要"), qPrintable(err));
        QCOMPARE(find_named(b->base, ".cliptessa-"), std::vector<fs::path>{});
        QVERIFY(fs::is_empty(b->cache / "metas"));  // no half "meta", no media folder
        if (in_draft) {
            QVERIFY(fs::is_empty(b->draft_root));  // no half draft under any name
            QVERIFY2(err.contains("Trip：草稿复制被中断，未导入"), qPrintable(err));
        } else {
            // The draft takes its name only after its media: nothing of it is published.
            QVERIFY(fs::is_empty(b->draft_root));
            QVERIFY2(err.contains("Trip：素材复制被中断，未导入"), qPrintable(err));
        }
    }

    // The exports stop the same way, at the next piece of the copy they are in.
    void export_interrupted_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("sig");
        QTest::addColumn<QString>("unfinished");
        QTest::newRow("voice, SIGINT") << "voice" << int(SIGINT) << "Trip：配音复制被中断";
        QTest::newRow("subtitle fonts, SIGTERM") << "subtitles" << int(SIGTERM) << "Trip：字体复制被中断";
        QTest::newRow("voice, SIGHUP") << "voice" << int(SIGHUP) << "Trip：配音复制被中断";
    }
    void export_interrupted()
    {
        QFETCH(QString, command);
        QFETCH(int, sig);
        QFETCH(QString, unfinished);
        const fs::path font = a->base / "Fonts" / "big.ttf";
        make_file(font, kBig, false);
        const fs::path d = clitest::make_export_draft(*a, font, "big.wav");
        make_file(d / "textReading" / "big.wav", kBig, false);

        QStringList args{command, "Trip", "-o", QString::fromStdString(out.string())};
        if (command == "subtitles") args << "--fonts";
        auto p = start(args, a->workdir, true);
        QVERIFY(signal_when(*p, out, ".part", sig));
        QVERIFY(p->waitForFinished(120000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == (sig == SIGTERM ? 143 : 130), qPrintable(QString("exit %1: %2").arg(p->exitCode()).arg(err)));
        QVERIFY2(err.contains("摘要"), qPrintable(err));
        QVERIFY2(err.contains(unfinished), qPrintable(err));
        QVERIFY2(!err.contains("导出字体成功！") && !err.contains("语音导出完毕！"), qPrintable(err));
        QCOMPARE(find_named(tmp->path().toStdString(), ".cliptessa-"), std::vector<fs::path>{});
        // No clip or font under its final name that is not whole.
        for (const auto& f : find_named(out, "big."))
            if (fs::is_regular_file(f)) QCOMPARE(fs::file_size(f), kBig);
    }

    void killed_runs_leave_only_temporary_names_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("pack, media copy") << "pack-copy";
        QTest::newRow("pack, archive") << "pack-archive";
        QTest::newRow("import, draft copy") << "import-draft";
        QTest::newRow("import, draft merged into an existing one") << "import-merge";
        QTest::newRow("import, media copy") << "import-media";
    }
    void killed_runs_leave_only_temporary_names()
    {
        QFETCH(QString, moment);
        const bool archive = moment == "pack-archive";
        const fs::path big = a->base / "Shoot" / "big.mov";
        make_file(big, kBig, archive);
        const fs::path d =
            a->make_draft("Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + big.string() + R"("}]}]})");

        if (moment.startsWith("pack")) {
            auto p = start(pack_args(archive), a->workdir, !archive);
            QVERIFY(signal_when(*p, out, archive ? ".zip" : ".part", SIGKILL));
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::CrashExit);
            for (const auto& n : names_in(out)) {
                if (n.starts_with(".cliptessa-")) continue;
                // Under its final name only a complete package folder, never an archive.
                QVERIFY2(archive && !n.ends_with(".zip"), n.c_str());
                QCOMPARE(fs::file_size(out / n / "meta" / "big.mov"), kBig);
                QVERIFY(fs::exists(out / n / "config.ini"));
            }
            QVERIFY(!find_named(out, ".cliptessa-").empty());
            // The next run into that folder removes the leftovers (in the same
            // second it meets the kept package folder: merged without asking).
            auto again = start(QStringList{"--on-conflict", "replace"} + pack_args(false), a->workdir, false);
            QVERIFY(again->waitForFinished(120000));
            QCOMPARE(again->exitCode(), 0);
            QCOMPARE(find_named(out, ".cliptessa-"), std::vector<fs::path>{});
        } else {
            const bool media = moment == "import-media";
            if (!media) {
                fs::create_directories(d / "textReading");
                fs::rename(big, d / "textReading" / "big.wav");
            }
            const fs::path pkg = package();
            const fs::path existing = b->draft_root / "Trip";
            if (moment == "import-merge") testutil::write_file(existing / "draft_content.json", "old");
            const QStringList import{"--on-conflict", "replace", "import", QString::fromStdString(pkg.string())};
            auto p = start(import, b->workdir, true);
            QVERIFY(signal_when(*p, media ? b->cache / "metas" : b->draft_root, ".part", SIGKILL));
            QVERIFY(p->waitForFinished(120000));
            if (moment == "import-merge") {
                // The draft that was there is as it was; the new one lies aside.
                QCOMPARE(testutil::read_file(existing / "draft_content.json"), std::string("old"));
                QVERIFY(!fs::exists(existing / "textReading"));
            }
            if (media) {
                // The draft waits for its media: both lie only under a temporary name.
                for (const auto& n : names_in(b->draft_root)) QVERIFY2(n.starts_with(".cliptessa-"), n.c_str());
                const auto left = names_in(b->cache / "metas");
                QCOMPARE(left.size(), std::size_t(1));
                QVERIFY(left[0].starts_with(".cliptessa-"));
            } else {
                // The host editor sees no new draft: only a hidden temporary name beside what was there.
                for (const auto& n : names_in(b->draft_root))
                    QVERIFY2(n.starts_with(".cliptessa-") || (moment == "import-merge" && n == "Trip"), n.c_str());
                QVERIFY(!find_named(b->draft_root, ".cliptessa-").empty());
            }
            auto again = start(import, b->workdir, false);
            QVERIFY(again->waitForFinished(120000));
            QCOMPARE(again->exitCode(), 0);
            QCOMPARE(names_in(b->draft_root), std::vector<std::string>{"Trip"});
            QCOMPARE(find_named(b->base, ".cliptessa-"), std::vector<fs::path>{});
            if (media) QCOMPARE(fs::file_size(b->cache / "metas" / "Trip" / "big.mov"), kBig);
            else QCOMPARE(fs::file_size(b->draft_root / "Trip" / "textReading" / "big.wav"), kBig);
        }
    }

    // `folders --search` over a FUSE mount one of whose folders never
    // answers, and a root whose very look never returns: each is given up
    // with a warning naming it and the rest is found and saved. The program's own end waits for the system to let
    // its held thread go, which happens when the server goes.
    void search_gives_up_a_folder_that_does_not_answer()
    {
        const fs::path mnt = a->base / "mnt";
        fs::create_directories(mnt);
        auto fuse = std::make_unique<testutil::DeadFuse>(mnt.string());
        if (!fuse->ok()) QSKIP(fuse->why().c_str());
        const fs::path other = a->base / "disk";
        fs::create_directories(other / "MontaviPro Drafts");

        auto p = start({"folders", "--search", QString::fromStdString((mnt / "silent").string()),
                        QString::fromStdString(mnt.string()), QString::fromStdString(other.string())},
                       a->workdir, false);
        QString out, err;
        const QString found = QString::fromStdString("Draft\t" + (mnt / "good/MontaviPro Drafts").string());
        QElapsedTimer patience;  // only ends a test that has failed already
        patience.start();
        while (patience.elapsed() < 180000) {
            p->waitForReadyRead(100);
            out += QString::fromUtf8(p->readAllStandardOutput());
            err += QString::fromUtf8(p->readAllStandardError());
            if (out.contains(found) || p->state() == QProcess::NotRunning) break;
        }
        QVERIFY2(out.contains(found), qPrintable(out + err));
        QVERIFY2(out.contains(QString::fromStdString("Draft\t" + (other / "MontaviPro Drafts").string())), qPrintable(out));
        for (const char* held : {"silent", "stuck"})
            QVERIFY2(err.contains(QString::fromStdString("文件夹 " + (mnt / held).string() + " 超过 10 秒没有响应")),
                     qPrintable(err));
        QVERIFY(testutil::read_file(a->workdir / "config.ini").find((mnt / "good/MontaviPro Drafts").string()) !=
                std::string::npos);
        fuse.reset();
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
    }

    // Ctrl-C while the only walking thread is held: the search ends and says
    // so, and config.ini is left as it was.
    void search_interrupted_while_a_folder_does_not_answer()
    {
        const fs::path mnt = a->base / "mnt";
        fs::create_directories(mnt);
        auto fuse = std::make_unique<testutil::DeadFuse>(mnt.string());
        if (!fuse->ok()) QSKIP(fuse->why().c_str());
        const std::string before = testutil::read_file(a->workdir / "config.ini");

        auto p = start({"folders", "--search", QString::fromStdString((mnt / "stuck").string())}, a->workdir, false);
        QVERIFY(fuse->wait_held(1));
        ::kill(pid_t(p->processId()), SIGINT);
        QString err;
        QElapsedTimer patience;  // only ends a test that has failed already
        patience.start();
        while (!err.contains("已中断（SIGINT）") && p->state() != QProcess::NotRunning && patience.elapsed() < 120000) {
            p->waitForReadyRead(100);
            err += QString::fromUtf8(p->readAllStandardError());
        }
        QVERIFY2(err.contains("已中断（SIGINT）。查找未完成，config.ini 未改动。"), qPrintable(err));
        QCOMPARE(testutil::read_file(a->workdir / "config.ini"), before);
        fuse.reset();
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 130);
    }
};

QTEST_GUILESS_MAIN(TestCliInterrupts)
#include "tst_cli_interrupts.moc"
