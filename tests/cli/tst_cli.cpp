// cliptessa-cli run as a process on temporary folders.
#include "cli/terminal.h"
#include "clifixture.h"
#include "testutil.h"
#include "transfer/manifest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using testutil::HostEnv;
using testutil::read_file;
using testutil::write_file;

namespace {

using clitest::Result;

}  // namespace

// Runs the built command line as a child process and judges it by exit code, standard output and
// standard error, inside folders made afresh for each test. initTestCase takes the program's path
// once; init then replaces the temporary folder and the HostEnv before each test function and each
// data row. Tests build their drafts through clitest, start the program through run or run_in, and
// read back the files it left. A second machine is played by another HostEnv in a QTemporaryDir of
// its own, chosen through the working folder passed to run. Calls within one test build on what
// earlier calls left on disk, so their order matters.
class TestCli : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Built from the path of tmp and declared after it: members are destroyed in reverse order, so
    // at the end this goes while the folder still exists.
    std::unique_ptr<HostEnv> env;
    QString cli;

    // Runs in `workdir` with that folder as the working folder too (through
    // CLIPTESSA_HOME), and a home folder of its own so that nothing leaks out.
    Result run(const QStringList& args, const QString& workdir = {})
    {
        // An empty `workdir` means the first machine's working folder. Tests that import on
        // another machine pass that one's workdir, and so switch the settings and the current
        // folder together.
        const QString dir = workdir.isEmpty() ? QString::fromStdString(env->workdir.string()) : workdir;
        QProcessEnvironment e = base_env();
        // cli_env has removed any inherited CLIPTESSA_HOME, so a value set in the developer's
        // shell cannot reach the program; the one inserted here is what it sees.
        e.insert("CLIPTESSA_HOME", dir);
        return run_in(args, dir, e);
    }
    // Leaves CLIPTESSA_HOME unset, so a test that passes this environment unchanged gets the
    // program's own default working folder under the temporary home.
    QProcessEnvironment base_env() const { return clitest::cli_env(tmp->filePath("home")); }
    // For tests that need the starting folder and the environment to differ. A run that crashes
    // comes back with code -1, and so does one that takes over two minutes, then with empty
    // output, so a check of the code fails there too.
    Result run_in(const QStringList& args, const QString& dir, const QProcessEnvironment& e)
    {
        return clitest::run_cli(cli, args, dir, e);
    }
    // fromStdString reads UTF-8, which keeps the Chinese file names intact when they are compared
    // with the program's output.
    QString s(const fs::path& p) { return QString::fromStdString(p.string()); }

    fs::path make_trip() { return clitest::make_trip(*env); }

private slots:
    void initTestCase()
    {
        // The build passes the program's path in the environment. When the check below fails, Qt
        // Test runs none of the test functions, which gives one clear message instead of a failure
        // per test.
        cli = qEnvironmentVariable("CLIPTESSA_CLI");
        QVERIFY2(QFile::exists(cli), "CLIPTESSA_CLI must name the built cliptessa-cli");
    }
    // Qt Test calls this before each data row too, so rows of one test cannot see each other's
    // settings, drafts or exports.
    void init()
    {
        // The assignment destroys the previous QTemporaryDir, which by default deletes its folder
        // with all content. To look at what a failing test left, stop before the next init.
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<HostEnv>(tmp->path().toStdString());
    }

    // Qt Test calls a _data function before init, so env does not yet belong to the row (for the
    // first test it is still null). Rows therefore write OUT where the test later puts the desktop
    // folder.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("unknown option") << QStringList{"drafts", "--bogus"};
        QTest::newRow("missing output") << QStringList{"subtitles", "Trip"};
        // The option is the last word, so nothing is left to serve as its value.
        QTest::newRow("option without value") << QStringList{"voice", "Trip", "-o"};
        // The command itself is valid and needs no draft, so the refusal can come from the value
        // of the option alone.
        QTest::newRow("bad conflict answer") << QStringList{"--on-conflict", "maybe", "drafts"};
        QTest::newRow("unknown draft") << QStringList{"subtitles", "NoSuchDraft", "-o", "OUT"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        // Settings and the draft Trip exist for all rows, so the arguments are the one thing that
        // can be wrong; without the settings, a draft name would fail for another reason.
        env->write_config();
        make_trip();
        args.replaceInStrings("OUT", s(env->desktop));
        const Result r = run(args);
        // Status 2 means the command was called wrongly; a command that was understood but could
        // not do its work ends with 1, as later tests check.
        QCOMPARE(r.code, 2);
        // Standard output is kept for results such as paths, so a script that reads it gets
        // nothing from a refused call.
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("--help"), qPrintable(r.err));
    }

    void helpAndVersion()
    {
        Result h = run({"help", "pack"});
        QCOMPARE(h.code, 0);
        // Both spellings are compared with each other rather than with a fixed text, so the help
        // can be reworded without touching this check.
        QCOMPARE(h.out, run({"pack", "--help"}).out);
        QCOMPARE(run({"help"}).out, run({"--help"}).out);
        // An unknown command's hint points at the general help.
        for (const QStringList& args : {QStringList{"frobnicate"}, QStringList{"help", "frobnicate"}}) {
            h = run(args);
            QCOMPARE(h.code, 2);
            // The quotes matter: the hint has to name the general help itself, not the help of
            // some command such as 'cliptessa-cli pack --help'.
            QVERIFY2(h.err.contains("'cliptessa-cli --help'"), qPrintable(h.err));
        }
        Result r = run({"--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("subtitles DRAFT..."));
        // Not a terminal: broken between words for 80 columns.
        for (const QString& line : r.out.split('\n')) QVERIFY2(clip::cli::display_width(line.toStdString()) < 80, qPrintable(line));
        r = run({"pack", "--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("--index-only"));
        r = run({"--version"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("cliptessa-cli"));
    }

    // Where config.ini goes when the command is started in `start`.
    void workFolder_data()
    {
        QTest::addColumn<QStringList>("vars");  // name=value, "home" is the temporary home
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");  // relative to the temporary folder
        // With neither variable set, the folder is derived from HOME, which cli_env points into
        // the temporary folder.
        QTest::newRow("default") << QStringList{} << QStringList{} << "home/.local/share/cliptessa";
        QTest::newRow("XDG_DATA_HOME") << QStringList{"XDG_DATA_HOME=TMP/xdg"} << QStringList{} << "xdg/cliptessa";
        QTest::newRow("relative XDG_DATA_HOME ignored") << QStringList{"XDG_DATA_HOME=xdg"} << QStringList{}
                                                        << "home/.local/share/cliptessa";
        // Both variables are set: CLIPTESSA_HOME wins, and is taken as the folder itself, without
        // the "cliptessa" subfolder that is added below XDG_DATA_HOME.
        QTest::newRow("CLIPTESSA_HOME") << QStringList{"XDG_DATA_HOME=TMP/xdg", "CLIPTESSA_HOME=TMP/own"}
                                        << QStringList{} << "own";
        // -C wins over CLIPTESSA_HOME. The process starts in "start", so the relative "mine"
        // becomes start/mine.
        QTest::newRow("-C relative to the start") << QStringList{"CLIPTESSA_HOME=TMP/own"} << QStringList{"-C", "mine"}
                                                  << "start/mine";
    }
    void workFolder()
    {
        QFETCH(QStringList, vars);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QProcessEnvironment e = base_env();
        // The name is the part before the first '=', the value all that follows it.
        // "XDG_DATA_HOME=TMP/xdg" sets an absolute path inside the temporary folder, while
        // "XDG_DATA_HOME=xdg" has no TMP and stays relative, as its row needs.
        for (const QString& v : vars) e.insert(v.section('=', 0, 0), v.section('=', 1).replace("TMP", tmp->path()));
        // The folder has to exist before the run, since it becomes the working directory of the
        // process.
        QDir(tmp->path()).mkpath("start");
        const Result r = run_in(args + QStringList{"folders"}, tmp->filePath("start"), e);
        QCOMPARE(r.code, 0);
        QVERIFY(QFile::exists(tmp->filePath(expected + "/config.ini")));
        // The starting folder must stay untouched unless the settings belong inside it, which is
        // the case for the -C row alone.
        if (!expected.startsWith("start")) QVERIFY(QDir(tmp->filePath("start")).isEmpty());
        // The same folder next time, from anywhere.
        env->write_config();
        // Overwrites the empty settings just created with ones that name real folders. If the
        // second run looked elsewhere it would find no folders and print nothing.
        fs::copy_file(env->workdir / "config.ini", tmp->filePath(expected + "/config.ini").toStdString(),
                      fs::copy_options::overwrite_existing);
        const Result again = run_in(args + QStringList{"folders"}, tmp->filePath("start"), e);
        // One line each for Draft, Cache and Resources.
        QCOMPARE(again.lines().size(), 3);
    }

    // subtitles and voice read config.ini for draft names but never create it;
    // relative paths are taken against the folder the command started in, and
    // a missing -o folder is made.
    void exportsCreateNoSettings()
    {
        // write_config is left out on purpose: no config.ini exists anywhere, so one found later
        // would have been made by the export.
        make_trip();
        const QString start = tmp->filePath("start");
        QDir().mkpath(start);
        // A path, not a name, because a draft given by path can be found without settings. It is
        // made relative to "start", so it resolves only from the folder the command starts in.
        const QString draft = QDir(start).relativeFilePath(s(env->draft_root / "Trip"));
        for (const QString& command : {QStringLiteral("subtitles"), QStringLiteral("voice")}) {
            const Result r = run_in({command, draft, "-o", "out/new"}, start, base_env());
            QCOMPARE(r.code, 0);
            QCOMPARE(r.lines().size(), 1);
            // The path is printed in full although -o was relative, so that a caller in another
            // folder can use it.
            QVERIFY(r.lines()[0].startsWith(start + "/out/new/Trip-"));
        }
        // Checks the three places where settings could have appeared: the default folder under the
        // home, the folder the command started in, and the HostEnv's working folder.
        QVERIFY(!QFile::exists(tmp->filePath("home/.local/share/cliptessa")));
        QVERIFY(!QFile::exists(start + "/config.ini"));
        QVERIFY(!fs::exists(env->workdir / "config.ini"));
        // A name needs the settings, which do not exist.
        QCOMPARE(run_in({"voice", "Trip", "-o", "out"}, start, base_env()).code, 2);
        // An output folder that cannot be made ends the command.
        write_file(fs::path(start.toStdString()) / "file", "x");
        // "file" is a plain file, so no folder can be made below it. The arguments themselves are
        // fine, hence status 1 and not 2.
        const Result r = run_in({"voice", draft, "-o", "file/sub"}, start, base_env());
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("file/sub"));
    }

    // Each output is printed once complete: a batch that fails later has
    // still printed what it finished. Status lines name their draft.
    void batchPrintsAsItGoes()
    {
        env->write_config();
        make_trip();
        fs::create_directories(env->draft_root / "Broken");  // no draft_content.json
        // The good draft comes before the broken one: its path must already be printed when the
        // second fails. In the other order the test would not show this.
        const Result r = run({"subtitles", "Trip", "Broken", "-o", s(env->desktop)});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY(r.lines()[0].startsWith(s(env->desktop / "Trip-导出的字幕-")));
        QVERIFY(QFile::exists(r.lines()[0] + "/Trip-字幕.txt"));
        QVERIFY2(r.err.contains("[Trip] "), qPrintable(r.err));
        QVERIFY(r.err.contains("Broken"));
    }

    // On a terminal, an answer given for all holds for the rest of the
    // command, not only for the copy that asked, and for questions of every
    // kind (merge a folder, replace a file).
    void answerForAllLastsForTheCommand()
    {
        // script(1) runs the program on a pseudo-terminal. Without one the program does not ask
        // but answers its questions with "abort", so the test is skipped where the tool is absent.
        if (QStandardPaths::findExecutable("script").isEmpty()) QSKIP("needs script(1) for a terminal");
        env->write_config();
        make_trip();
        // Both drafts have media, so that each kind of question comes first in either order.
        write_file(env->base / "Videos/b.mp4", "beach");
        env->make_draft("Beach", clitest::kContent, clitest::meta_listing({env->base / "Videos/b.mp4"}));
        const QString packages = s(env->base / "packages");
        // Both packages land in one folder, so the import below is given a single source that
        // holds two drafts.
        QCOMPARE(run({"pack", "Trip", "Beach", "-o", packages}).code, 0);
        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        b.write_config();
        // The first import fills the second machine, so that the next one finds drafts and media
        // already in place and has something to ask about.
        QCOMPARE(run({"import", packages}, s(b.workdir)).code, 0);

        // Set up by hand because the program is started through script, which run and run_in
        // cannot do.
        QProcessEnvironment e = base_env();
        e.insert("CLIPTESSA_HOME", s(b.workdir));
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(s(b.workdir));
        p.setProcessChannelMode(QProcess::MergedChannels);
        // -e makes script end with the status of the command it ran, which the exit code check
        // below depends on; -c takes the command line and /dev/null discards the recording. The
        // command passes through a shell, so the package path is quoted.
        p.start("script", {"-qec", cli + " import '" + packages + "'", "/dev/null"});
        QVERIFY(p.waitForStarted());
        p.write("R\n");  // merge every draft and media folder: the replacements are not asked
        // No further input can follow, so a second question would find no answer and the run could
        // not finish as expected.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        // The hint about capital letters belongs to the question text, so counting it counts the
        // questions: one for two drafts, their media folders and the files in them.
        QCOMPARE(out.count(QStringLiteral("大写字母表示以后都这样处理")), 1);
        QVERIFY2(out.contains(s(b.draft_root / "Beach")), qPrintable(out));
    }

    void createsConfigAndSaysHowToSetFolders()
    {
        QVERIFY(!fs::exists(env->workdir / "config.ini"));
        Result r = run({"folders"});
        QCOMPARE(r.code, 0);
        // With no folders known yet there is nothing to list. That is a success with empty output,
        // not an error.
        QVERIFY(r.out.isEmpty());
        // The whole file is compared, so a changed section name, order or blank line shows up
        // here.
        QCOMPARE(QString::fromStdString(read_file(env->workdir / "config.ini")),
                 QStringLiteral("[paths]\n\n[unpack_setting]\n\n[pack_setting]\n\n"));
        r = run({"drafts"});
        // The call is correct but no draft folder is known, so the status is 1, and the message
        // names the command that would set one.
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("folders --search"));
    }

    void foldersSearchSavesAndPrints()
    {
        // -C names the working directory; run from somewhere else
        const Result r = run({"-C", s(env->workdir), "folders", "--search", s(env->base)}, tmp->path());
        // run has pointed CLIPTESSA_HOME at the temporary folder here, so settings that turn up in
        // env->workdir got there through -C.
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines(), (QStringList{"Draft\t" + s(env->draft_root), "Cache\t" + s(env->cache),
                                         "Resources\t" + s(env->resources)}));
        // Looks into the file itself; the comparison after it then shows that a new process, which
        // does no search, reads the same three folders back.
        QVERIFY(read_file(env->workdir / "config.ini").find("cache_path = " + env->cache.string()) != std::string::npos);
        QCOMPARE(run({"folders"}).lines(), r.lines());
    }

    void draftsListsAndRebuildsShortcuts()
    {
        env->write_config();
        make_trip();
        // A folder in the root is listed as a draft even without any content file in it.
        fs::create_directories(env->draft_root / "空草稿");
        const Result r = run({"drafts"});
        QCOMPARE(r.code, 0);
        // The lines are compared in order, each a name, a tab and the full path, which a script
        // can split at the tab.
        QCOMPARE(r.lines(), (QStringList{"Trip\t" + s(env->draft_root / "Trip"), "空草稿\t" + s(env->draft_root / "空草稿")}));
        QVERIFY(fs::exists(env->workdir / "draft-preview/Trip.lnk"));
        QVERIFY(fs::exists(env->workdir / "draft-preview/空草稿.lnk"));
    }

    void subtitlesAndVoiceByName()
    {
        env->write_config();
        make_trip();
        // The text file comes with the command itself; --srt and --lrc add the other two to the
        // same export folder.
        Result r = run({"subtitles", "Trip", "-o", s(env->desktop), "--srt", "--lrc"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().size(), 1);
        const fs::path out = r.lines()[0].toStdString();
        QVERIFY(out.is_absolute());
        QCOMPARE(out.parent_path(), env->desktop);
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the name is left open.
        QVERIFY(out.filename().string().rfind("Trip-导出的字幕-", 0) == 0);
        // The stored "<font>[Hello]</font>" comes out without tags and brackets. Cues are joined
        // by CRLF, with none after the last.
        QCOMPARE(QString::fromStdString(read_file(out / "Trip-字幕.txt")), QStringLiteral("Hello\r\nGood night"));
        QVERIFY(fs::exists(out / "Trip-字幕.srt"));
        // The draft counts in microseconds and LRC in hundredths of a second: 1500000 gives
        // 00:01.50, and 65040000 is 65.04 seconds, so 01:05.04.
        QCOMPARE(QString::fromStdString(read_file(out / "Trip-字幕.lrc")),
                 QStringLiteral("[00:01.50][Hello]\r\n[01:05.04][Good night]"));
        QVERIFY(r.err.contains("lrc歌词文件导出成功！..."));

        // This time the draft is given by its full path, the other way to name one.
        r = run({"voice", s(env->draft_root / "Trip"), "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().size(), 1);
        const fs::path vout = r.lines()[0].toStdString();
        // The name is built from a number, the clip's name and its tone. The draft records the
        // clip under X:/old, which does not exist here, so the bytes must come from c1.wav in the
        // draft's own textReading folder.
        QCOMPARE(read_file(vout / "1-你好-女声.wav"), std::string("RIFF clip"));
        QVERIFY(r.err.contains("语音导出完毕！"));
    }

    void usageMessages_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option first") << QStringList{"--frobnicate"} << "未知选项：--frobnicate";
        // -C takes "x" as its value, and the search for unknown options goes on behind it, before
        // the command word is reached.
        QTest::newRow("unknown option after -C") << QStringList{"-C", "x", "--frobnicate", "drafts"} << "未知选项：--frobnicate";
        QTest::newRow("-C without value") << QStringList{"-C"} << "-C 缺少参数";
        QTest::newRow("-o without value") << QStringList{"voice", "Trip", "-o"} << "-o 缺少参数";
        QTest::newRow("bad SRT form") << QStringList{"subtitles", "Trip", "-o", "OUT", "--srt-text", "html"}
                                      << "--srt-text 只接受 markup 或 plain：html";
    }
    void usageMessages()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        env->write_config();
        make_trip();
        args.replaceInStrings("OUT", s(env->desktop));
        const Result r = run(args);
        QCOMPARE(r.code, 2);
        // The first line alone is compared: it carries the program's name and the cause, and more
        // text such as the hint at --help may follow.
        QCOMPARE(r.err.split('\n').first(), "cliptessa-cli: " + message);
    }

    // verify: 0 for whole packages (folder and zip), 1 and one line per
    // damaged file otherwise; a draft folder stands for its package.
    void verifyNamesDamagedFiles()
    {
        env->write_config();
        make_trip();
        // A folder for each kind of package, so that the first entry found in either is the one
        // wanted.
        const QString folders = s(env->base / "folders"), zips = s(env->base / "zips");
        QCOMPARE(run({"pack", "Trip", "-o", folders}).code, 0);
        QCOMPARE(run({"pack", "Trip", "--zip", "-o", zips}).code, 0);
        // value(0) yields an empty string when the pack left nothing, which the check two lines
        // below turns into a clear failure.
        const QString pkg = QDir(folders).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        const QString zip = QDir(zips).entryList({"*.zip"}, QDir::Files).value(0);
        QVERIFY(!pkg.isEmpty() && !zip.isEmpty());
        const QString pkg_path = folders + "/" + pkg, zip_path = zips + "/" + zip;
        // The last argument is the draft folder inside the package, which has to lead verify to
        // the package around it.
        Result r = run({"verify", pkg_path, zip_path, pkg_path + "/Trip"});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.isEmpty());

        // A package that records media whose copy was cancelled is incomplete, and says which.
        const QString config = pkg_path + "/config.ini";
        const std::string whole_config = testutil::read_file(config.toStdString());
        // Adds the record of a cancelled copy behind the intact settings. The media file it names
        // was not part of this pack.
        testutil::write_file(config.toStdString(), whole_config + "[cancelled_media]\n1 = /shoot/big.mov\n");
        // The manifest is written anew so that it agrees with the edited config.ini. Otherwise
        // verify would report that file as damaged as well, and the single expected line would not
        // match.
        clip::transfer::write_manifest(pkg_path.toStdString());
        r = run({"verify", pkg_path});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.lines(), QStringList{"/shoot/big.mov：打包时取消了复制，包中没有这个文件"});
        QVERIFY2(r.err.contains("不完整") && !r.err.contains("完好"), qPrintable(r.err));
        // Settings and manifest both go back to the whole state, so that the next step starts from
        // a package with nothing wrong.
        testutil::write_file(config.toStdString(), whole_config);
        clip::transfer::write_manifest(pkg_path.toStdString());

        QFile f(config);
        QVERIFY(f.open(QIODevice::Append));
        // One added byte with the manifest left as it is: this time the difference itself is the
        // damage to be found.
        f.write("x");
        f.close();
        // The intact zip comes first and must add no line, so the one line printed belongs to the
        // folder.
        r = run({"verify", zip_path, pkg_path});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY2(r.lines()[0].startsWith(config + "："), qPrintable(r.out));
    }

    // A zip of the package folder itself (Windows' "send to") is checked like
    // the pack's zip, damage named inside it; a file beside the folder makes it no package.
    void verifyReadsZipOfThePackageFolder()
    {
        env->write_config();
        make_trip();
        const QString folders = s(env->base / "folders");
        QCOMPARE(run({"pack", "Trip", "-o", folders}).code, 0);
        const QString pkg = QDir(folders).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        QVERIFY(!pkg.isEmpty());
        const fs::path pkg_path = (env->base / "folders" / pkg.toStdString());
        const fs::path whole = env->base / "whole.zip", damaged = env->base / "damaged.zip", beside = env->base / "beside.zip";
        testutil::zip_folder_itself(pkg_path, whole);
        // The same package with readme.txt next to the package folder at the top of the archive.
        // Both intact archives must be made before the folder is damaged below.
        testutil::zip_folder_itself(pkg_path, beside, {{"readme.txt", "x"}});
        // The extra byte makes config.ini differ from what the pack recorded. The archive made
        // next carries that damage inside it.
        testutil::write_file(pkg_path / "config.ini", testutil::read_file(pkg_path / "config.ini") + "x");
        testutil::zip_folder_itself(pkg_path, damaged);
        Result r = run({"verify", s(whole)});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        r = run({"verify", s(damaged)});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.lines().size(), 1);
        // The line starts with the path of the archive and a colon, and the damaged file's name
        // comes somewhere after it.
        QVERIFY2(r.lines()[0].startsWith(s(damaged) + ":"), qPrintable(r.out));
        QVERIFY2(r.lines()[0].contains("config.ini"), qPrintable(r.out));
        r = run({"verify", s(beside)});
        QVERIFY2(r.code != 0 && (r.out + r.err).contains("不是草稿包：根目录应有 config.ini 和一个草稿文件夹"),
                 qPrintable(QString::number(r.code) + r.out + r.err));
    }

    // --help names every command with a one-line description.
    void helpDescribesEachCommand()
    {
        const Result r = run({"--help"});
        QCOMPARE(r.code, 0);
        for (const char* c : {"folders", "drafts", "pack", "import", "subtitles", "voice", "verify", "help"}) {
            // Two blanks, the command, at least one blank, then some text. The multiline option
            // lets ^ and $ match at each line of the help instead of at the ends of the whole
            // output.
            const QRegularExpression line(QStringLiteral("^  %1 +\\S.*$").arg(c), QRegularExpression::MultilineOption);
            QVERIFY2(line.match(r.out).hasMatch(), c);
        }
    }

    // The SRT file as published: plain text on request, the markup by default.
    void srtText()
    {
        env->write_config();
        clitest::make_fonted(*env);
        // --srt is not given: choosing a form with --srt-text is enough to get the SRT file.
        Result r = run({"subtitles", "Fonted", "-o", s(env->desktop), "--srt-text", "plain"});
        QCOMPARE(r.code, 0);
        const fs::path plain = r.lines().value(0).toStdString();
        // The first cue starts at 1500000 and lasts 2250000 microseconds, so it ends at
        // 00:00:03,750; its start is stored as a string and must be read all the same. 3725123456
        // is 3725.123 seconds, so 01:02:05,123, with the microseconds cut off. The subtitle
        // without a segment is left out, but its number 2 stays unused and the next cue is 3.
        QCOMPARE(QString::fromStdString(read_file(plain / "Fonted-字幕.srt")),
                 QStringLiteral("1\r\n00:00:01,500 --> 00:00:03,750\r\n海风 & 轻轻]\r\n第二行\r\n\r\n"
                                "3\r\n01:02:05,123 --> 01:02:06,123\r\nlate\r\n"));
        r = run({"subtitles", "Fonted", "-o", s(env->desktop / "markup"), "--srt"});
        QCOMPARE(r.code, 0);
        const fs::path markup = r.lines().value(0).toStdString();
        // Without --srt-text the tags and the &amp; entity stay as the draft stores them.
        QVERIFY(read_file(markup / "Fonted-字幕.srt").find("<font><size=8.0>[海风 &amp; <i>轻轻</i>]") != std::string::npos);
    }

    // Draft names complete from the shortcuts as they are, nothing rebuilt;
    // a shortcut's name (a draft of the same name in a later root) is accepted too.
    void completionReadsTheShortcutFolder()
    {
        env->write_config();
        make_trip();
        const fs::path other_root = env->base / "Other/MontaviPro Drafts";
        // This second Trip has no voice clip, unlike the first. The end of the test uses that to
        // tell which of the two a name has reached.
        write_file(other_root / "Trip/draft_content.json", clitest::kEmptyContent);
        // Both roots known: the second one's Trip gets its own shortcut name.
        QProcessEnvironment e = base_env();
        e.insert("CLIPTESSA_HOME", s(env->workdir));
        // The search puts the second root into use while the first stays known; the drafts command
        // after it then makes the shortcuts for both.
        Result r = run({"folders", "--search", s(env->base / "Other")});
        QCOMPARE(r.code, 0);
        r = run({"drafts"});
        QCOMPARE(r.code, 0);
        std::vector<std::string> shortcuts;
        for (const auto& f : fs::directory_iterator(env->workdir / "draft-preview")) shortcuts.push_back(f.path().filename().string());
        std::sort(shortcuts.begin(), shortcuts.end());
        QCOMPARE(shortcuts.size(), std::size_t(2));
        // Kept to prove at the end of the completion part that asking for names did not write the
        // shortcuts again.
        const auto stamp = fs::last_write_time(env->workdir / "draft-preview" / shortcuts[0]);

        const QString script = qEnvironmentVariable("CLIPTESSA_CLI_DOCS") + "/cliptessa-cli.bash";
        QProcess bash;
        bash.setProcessEnvironment(e);
        // Bash gives the script's path to the command as $0. The COMP variables are filled in by
        // hand as the shell would after "cliptessa-cli pack Tr" and a tab, then the completion
        // function is called directly and its candidates are printed one per line.
        bash.start("bash", {"-c", "source /usr/share/bash-completion/bash_completion; source \"$0\"; "
                                  "COMP_WORDS=(cliptessa-cli pack Tr); COMP_CWORD=2; COMP_LINE='cliptessa-cli pack Tr'; "
                                  "COMP_POINT=${#COMP_LINE}; _cliptessa_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
                            script});
        QVERIFY(bash.waitForFinished(60000));
        QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        got.sort();
        // The second candidate contains a blank and must arrive as a single entry, not as two
        // words.
        QCOMPARE(got, (QStringList{"Trip", "Trip (com.quintamo.draft)"}));

        const QString zfile = qEnvironmentVariable("CLIPTESSA_CLI_DOCS") + "/_cliptessa-cli";
        QProcess zsh;
        zsh.setProcessEnvironment(e);
        // Outside a completion the file's own last call needs a stand-in for _arguments.
        zsh.start("zsh", {"-fc", "_arguments() { return 1 }; typeset -A opt_args; source \"$1\"; _cliptessa_cli_draft_names",
                          "zsh", zfile});
        QVERIFY(zsh.waitForFinished(60000));
        got = QString::fromUtf8(zsh.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        got.sort();
        QCOMPARE(got, (QStringList{"Trip", "Trip (com.quintamo.draft)"}));
        // The time of the first shortcut is unchanged after both shells, so completion has read
        // the folder without rebuilding it.
        QCOMPARE(fs::last_write_time(env->workdir / "draft-preview" / shortcuts[0]), stamp);

        // The found root is now in use; the shortcut's name names the draft in the other root.
        r = run({"voice", "Trip", "-o", s(env->desktop)});
        // The bare name now means the Trip without voice clips, and the message that none was
        // found shows it. The shortcut's name below reaches the first root, where the clip exists.
        QVERIFY2(r.err.contains("你选择的草稿Trip中没有找到配音！"), qPrintable(r.err));
        r = run({"voice", "Trip (com.quintamo.draft)", "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        QVERIFY(fs::exists(fs::path(r.lines().value(0).toStdString()) / "1-你好-女声.wav"));
    }

    void draftWithoutContentStillSucceeds()
    {
        env->write_config();
        env->make_draft("Empty", clitest::kEmptyContent);
        const Result r = run({"subtitles", "Empty", "-o", s(env->desktop)});
        // A draft with nothing to export is no failure. No path is printed, as no export folder
        // can be offered, and the message goes to standard error.
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains("你选择的草稿Empty中没有找到字幕！"));
    }

    void failureNamesDraftAndCause()
    {
        env->write_config();
        fs::create_directories(env->draft_root / "Broken");  // no draft_content.json
        const Result r = run({"voice", "Broken", "-o", s(env->desktop)});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.err.split('\n');
        // contains on the list compares whole lines, so the draft and the file each need a line of
        // their own with nothing added.
        QVERIFY2(lines.contains(QStringLiteral("草稿：Broken")), qPrintable(r.err));
        QVERIFY2(lines.contains("文件：" + s(env->draft_root / "Broken" / "draft_content.json")), qPrintable(r.err));
    }

    // Causes from the system and from the JSON parser reach the terminal in Chinese.
    void failureCauseReadsInChinese_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QString>("cause");
        // A piece of the English message that must not show through, as opposed to the Chinese
        // cause that must.
        QTest::addColumn<QString>("english");
        QTest::newRow("system error") << true << "符号链接层数过多" << "symbolic links";
        QTest::newRow("malformed JSON") << false << "不是有效的 JSON：结构有误" << "improper structure";
    }
    void failureCauseReadsInChinese()
    {
        QFETCH(bool, loop);
        QFETCH(QString, cause);
        QFETCH(QString, english);
        env->write_config();
        // The text ends with the object and its parent still open, which makes it malformed for
        // the row without the loop.
        const fs::path d = env->make_draft("Bad", R"({"materials": {"texts": [})");
        if (loop) {
            fs::remove(d / "draft_content.json");
            // The link points at its own name, so opening it fails with too many levels of links.
            // The real file has to go first, because a link cannot be made over an existing name.
            fs::create_symlink("draft_content.json", d / "draft_content.json");
        }
        for (const QString command : {"subtitles", "voice"}) {
            const Result r = run({command, "Bad", "-o", s(env->desktop)});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(cause), qPrintable(r.err));
            QVERIFY2(r.err.contains(s(d / "draft_content.json")), qPrintable(r.err));
            // Compared without regard to case, so a capital at the start of the system's message
            // does not hide it.
            QVERIFY2(!r.err.contains(english, Qt::CaseInsensitive), qPrintable(r.err));
        }
    }

    void packThenImportOnAnotherMachine()
    {
        env->write_config();
        make_trip();
        Result r = run({"pack", "Trip", "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().size(), 1);
        const fs::path package = r.lines()[0].toStdString();
        QVERIFY(fs::exists(package / "Trip/draft_content.json"));
        QVERIFY(fs::exists(package / "config.ini"));
        // Media are collected in the package's meta folder, so the other machine does not need the
        // original place under Videos.
        QCOMPARE(read_file(package / "meta/a.mp4"), std::string("video bytes"));

        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        b.write_config();
        // The import is given the folder that holds the package, not the package itself, and has
        // to find it there.
        r = run({"import", s(package.parent_path())}, s(b.workdir));
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines(), QStringList{s(b.draft_root / "Trip")});
        const std::string content = read_file(b.draft_root / "Trip/draft_meta_info.json");
        // The media path in the draft has to be rewritten to where the import put the file,
        // cache/metas/Trip on this machine. The next check makes sure that no path of the first
        // machine is left in it.
        QVERIFY(content.find((b.cache / "metas/Trip/a.mp4").string()) != std::string::npos);
        QVERIFY(content.find(env->base.string()) == std::string::npos);
        QCOMPARE(read_file(b.cache / "metas/Trip/a.mp4"), std::string("video bytes"));

        // Again without a terminal: the merge question is answered "abort".
        write_file(b.draft_root / "Trip/draft_content.json", "local edit");
        r = run({"import", s(package.parent_path())}, s(b.workdir));
        // The local edit written just before must survive this refusal, and the message has to
        // name the option that answers the question without a terminal.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("--on-conflict"), qPrintable(r.err));
        QCOMPARE(read_file(b.draft_root / "Trip/draft_content.json"), std::string("local edit"));
        r = run({"--on-conflict", "replace", "import", s(package.parent_path())}, s(b.workdir));
        QCOMPARE(r.code, 0);
        QVERIFY(read_file(b.draft_root / "Trip/draft_content.json") != "local edit");
    }

    // An export folder, a Draft root or a media folder that is a link to a
    // folder on another disk is where the user works: the result goes into
    // the folder it names, and the run says it is done.
    void foldersReachedThroughLinks()
    {
        env->write_config();
        make_trip();
        const fs::path real_out = env->base / "disk2/out";
        fs::create_directories(real_out);
        fs::create_directory_symlink(real_out, env->base / "out");
        // Packs twice into the same linked folder, once as a folder and once as a zip, so two
        // entries are expected in the end.
        for (const QStringList& extra : {QStringList{}, QStringList{"--zip"}}) {
            const Result r = run(QStringList{"pack", "Trip", "-o", s(env->base / "out")} + extra);
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QCOMPARE(r.lines().size(), 1);
        }
        fs::path folder_package;
        int made = 0;
        // Reads the real folder rather than the link. Had the program replaced the link by a
        // folder of its own, nothing would be found here.
        for (const auto& e : fs::directory_iterator(real_out)) {
            ++made;
            if (e.is_directory()) folder_package = e.path();
        }
        QCOMPARE(made, 2);
        QVERIFY(!folder_package.empty());

        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        const fs::path real_root = b.base / "disk2/Drafts";
        fs::create_directories(real_root.parent_path());
        // The draft root moves to the other place and a link takes its old path, so the settings
        // written below keep naming the usual folder.
        fs::rename(b.draft_root, real_root);
        fs::create_directory_symlink(real_root, b.draft_root);
        const fs::path real_media = b.base / "disk2/media";
        fs::create_directories(real_media);
        fs::create_directory_symlink(real_media, b.base / "media");
        b.write_config();
        // --media replaces the default place for media: the clip goes to Trip below the given
        // folder instead of metas/Trip in the cache.
        const Result r = run({"import", s(folder_package), "--media", s(b.base / "media")}, s(b.workdir));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The path is printed as the user knows it, through the link, not as the folder the link
        // leads to.
        QCOMPARE(r.lines(), QStringList{s(b.draft_root / "Trip")});
        QCOMPARE(read_file(real_media / "Trip/a.mp4"), std::string("video bytes"));
        QVERIFY(fs::exists(real_root / "Trip/draft_content.json"));
    }

    // A user's own "{media}/{name}" is a target like any other: "abort" ends
    // the run before anything is written, "skip" leaves it and says so.
    void ownMediaFolderSurvivesAbortAndSkip()
    {
        env->write_config();
        make_trip();
        Result r = run({"pack", "Trip", "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        const QString package = r.lines().value(0);
        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        b.write_config();
        // The place where the import would put this draft's media by default, here already taken
        // by a file of the user's.
        const fs::path own = b.cache / "metas/Trip";
        write_file(own / "mine.txt", "mine");
        // A map from relative path to content, so one comparison finds added, missing and changed
        // files alike.
        const auto before = testutil::tree_of(b.base);

        r = run({"--on-conflict", "abort", "import", package}, s(b.workdir));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(s(own)), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        auto after = testutil::tree_of(b.base);
        after.erase("work/config.ini");  // the store's save before the draft's steps
        // The settings are taken out on both sides, since that file may be saved again even when
        // the import stops.
        auto was = before;
        was.erase("work/config.ini");
        QCOMPARE(after, was);

        // Skipped: the draft would use the user's files, so it is skipped too.
        r = run({"--on-conflict", "skip", "import", package}, s(b.workdir));
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!fs::exists(b.draft_root / "Trip"));
        QCOMPARE(testutil::tree_of(own), (std::map<std::string, std::string>{{"mine.txt", "mine"}}));
        QVERIFY2(r.err.contains("摘要") && r.err.contains("Trip：已跳过，未导入"), qPrintable(r.err));

        // A skipped draft merge is not printed as made, and runs no other step.
        write_file(b.draft_root / "Trip" / "draft_content.json", "old");
        // Now the draft folder exists too, so the merge of the draft is the question that gets
        // skipped, rather than the one about the media folder.
        r = run({"--on-conflict", "skip", "import", package}, s(b.workdir));
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("摘要") && r.err.contains("Trip：已跳过"), qPrintable(r.err));
        QCOMPARE(testutil::tree_of(own), (std::map<std::string, std::string>{{"mine.txt", "mine"}}));
    }

    // Answering "cancel" at the terminal ends with status 1, as "abort" does.
    void cancelAtTheTerminalExitsWithOne()
    {
        if (QStandardPaths::findExecutable("script").isEmpty()) QSKIP("needs script(1) for a terminal");
        env->write_config();
        make_trip();
        Result r = run({"pack", "Trip", "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        const QString package = r.lines().value(0);
        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        b.write_config();
        QCOMPARE(run({"import", package}, s(b.workdir)).code, 0);

        QProcessEnvironment e = base_env();
        e.insert("CLIPTESSA_HOME", s(b.workdir));
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(s(b.workdir));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("script", {"-qec", cli + " import '" + package + "'", "/dev/null"});
        QVERIFY(p.waitForStarted());
        // A small letter answers just the question at hand. The earlier import has put the draft
        // in place, so there is one.
        p.write("c\n");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        // This is the program's own status, handed on by the -e option of script.
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(out.contains("草稿合并已取消"), qPrintable(out));
    }

    // A pack stopped at a question (the merge into a package folder of the
    // same second) removes its hidden work folder and names what it keeps.
    void packStoppedAtAQuestionLeavesNoWorkFolder()
    {
        env->write_config();
        make_trip();
        const fs::path out = env->base / "out";
        const std::time_t now = std::time(nullptr);
        // The package's name carries the second it was made in, and the test cannot know which
        // that will be. It therefore occupies five names, from now to four seconds ahead; a pack
        // that starts in that span meets an existing folder and has to ask.
        for (std::time_t t = now; t < now + 5; ++t) {
            char stamp[32];
            // The pattern and the use of local time have to match the names the program gives, or
            // the folders would not collide and no question would come.
            std::strftime(stamp, sizeof stamp, "%m.%d.%H-%M-%S", std::localtime(&t));
            write_file(out / ("Trip-收集的草稿-" + std::string(stamp)) / "Trip/draft_content.json", "{}");
        }
        const Result r = run({"pack", "Trip", "-o", s(out)});
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(s(out / "Trip-收集的草稿-")) && r.err.contains("保留在"), qPrintable(r.err));
        for (const auto& e : fs::recursive_directory_iterator(out))
            QVERIFY2(!e.path().filename().string().starts_with(".cliptessa-"), e.path().c_str());
    }

    // Everything a pack leaves out: a warning line each on standard error, exit 0.
    void packNamesWhatItLeftOutOneLineEach()
    {
        const fs::path shoot = env->base / "Shoot";
        write_file(shoot / "a.mp4", "video");
        fs::create_directories(shoot / "folder");
        // Three media entries: a file that exists, one that was never written and one that is a
        // folder. The link added next lies inside the draft folder itself and is the third thing
        // left out.
        const fs::path d = env->make_draft("Trip", "{}", clitest::meta_listing({shoot / "a.mp4", shoot / "gone.mp4", shoot / "folder"}));
        fs::create_symlink(shoot / "a.mp4", d / "link.mp4");
        env->write_config();
        const Result r = run({"pack", "Trip", "-o", s(env->base / "out")});
        QCOMPARE(r.code, 0);
        QStringList warnings;
        for (const QString& line : r.err.split('\n'))
            if (line.contains("警告")) warnings << line;
        // The exact lines in their order: media first, in the order listed, then the link. The
        // file that was packed has no warning.
        QCOMPARE(warnings, (QStringList{"警告：素材文件不存在，未打包：" + s(shoot / "gone.mp4") + "（草稿 Trip）",
                                        "警告：不是文件，未复制：" + s(shoot / "folder") + "（草稿 Trip）",
                                        "警告：链接，未跟随，未复制：" + s(d / "link.mp4") + "（草稿 Trip）"}));
    }

    void packSameNameMediaWithoutAQuestion()
    {
        env->write_config();
        const fs::path a = env->base / "CardA/C0001.MP4", b = env->base / "CardB/C0001.MP4";
        write_file(a, "card A");
        write_file(b, "card B");
        // The first file is listed twice and the second has the same name with other content, so
        // both a repeat and a real clash occur.
        env->make_draft("Trip", "{}", clitest::meta_listing({a, a, b}));
        // No --on-conflict and no terminal: a question would end the run.
        const Result r = run({"pack", "Trip", "-o", s(env->desktop)});
        QCOMPARE(r.code, 0);
        const fs::path package = r.lines().value(0).toStdString();
        QCOMPARE(read_file(package / "meta/C0001.MP4"), std::string("card A"));
        // The second of the two equal names moves into a numbered subfolder and keeps its file
        // name. The repeated entry for the first file causes neither a question nor a warning.
        QCOMPARE(read_file(package / "meta/2/C0001.MP4"), std::string("card B"));
        QVERIFY2(!r.err.contains("警告"), qPrintable(r.err));
    }

    void draftNameTakesTheRootInUse()
    {
        const fs::path other = env->base / "OtherRoot";
        // Two draft roots separated by a comma; the first is the one in use.
        write_file(env->workdir / "config.ini",
                   "[paths]\ndraft_path = " + env->draft_root.string() + "," + other.string() + "\ncache_path = " +
                       env->cache.string() + "\nequip_path = " + env->resources.string() + "\n\n");
        // The two drafts differ in this text alone, which later tells whose copy is in the
        // package.
        env->make_draft("Trip", "{\"root\":\"in use\"}");
        write_file(other / "Trip/draft_content.json", "{\"root\":\"other\"}");
        write_file(other / "Trip/draft_meta_info.json", clitest::meta_listing({}));

        Result r = run({"pack", "Trip", "-o", s(env->desktop), "--index-only"});
        QCOMPARE(r.code, 0);
        QCOMPARE(read_file(fs::path(r.lines().value(0).toStdString()) / "Trip/draft_content.json"),
                 std::string("{\"root\":\"in use\"}"));
        // The choice between two drafts of one name is not made silently: the warning gives the
        // path of the one that was passed over.
        QVERIFY2(r.err.contains("警告") && r.err.contains(s(other / "Trip")), qPrintable(r.err));

        // A full path names the other one, without a warning.
        r = run({"pack", s(other / "Trip"), "-o", s(env->base), "--index-only"});
        QCOMPARE(r.code, 0);
        QCOMPARE(read_file(fs::path(r.lines().value(0).toStdString()) / "Trip/draft_content.json"),
                 std::string("{\"root\":\"other\"}"));
        QVERIFY(!r.err.contains("警告"));
    }

    void packRunsOfTwoProcessesKeepTheirOwnLists()
    {
        env->write_config();
        std::map<std::string, fs::path> media;
        for (const std::string name : {"A", "B"}) {
            media[name] = env->base / ("Media" + name) / "clip.mp4";
            write_file(media[name], name);
            const fs::path d = env->make_draft(name, "{}", clitest::meta_listing({media[name]}));
            // Thirty files of 8 KiB lengthen the copy, which makes it likelier that the two
            // processes overlap.
            for (int i = 0; i < 30; ++i) write_file(d / "textReading" / (std::to_string(i) + ".wav"), std::string(8192, 'w'));
        }
        // Whether two processes meet at the critical moment is a matter of chance, so the pair is
        // run eight times, with a new output folder each time.
        for (int round = 0; round < 8; ++round) {
            const QString out = s(env->base / ("out" + std::to_string(round)));
            QDir().mkpath(out);
            std::map<std::string, std::unique_ptr<QProcess>> runs;
            for (const std::string name : {"A", "B"}) {
                // start_cli returns without waiting, so both processes are running before the loop
                // below waits for the first. They share the working folder and the output folder.
                runs[name] = clitest::start_cli(cli, {"pack", QString::fromStdString(name), "-o", out, "--index-only"},
                                                s(env->workdir), clitest::cli_env(tmp->filePath("home"), s(env->workdir)));
            }
            for (const std::string name : {"A", "B"}) {
                auto& p = runs[name];
                QVERIFY(p->waitForFinished(60000));
                QCOMPARE(p->exitCode(), 0);
                const fs::path package = QString::fromUtf8(p->readAllStandardOutput()).trimmed().toStdString();
                const std::string ini = read_file(package / "config.ini");
                // The line break directly after the path is part of the check: a media path of the
                // other process appended to the entry would make it fail.
                QVERIFY2(ini.find("meta_path = " + media[name].string() + "\n") != std::string::npos, ini.c_str());
            }
        }
    }

    void packZip()
    {
        env->write_config();
        make_trip();
        const Result r = run({"pack", "Trip", "-o", s(env->desktop), "--zip", "--index-only"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines().size(), 1);
        QVERIFY(r.lines()[0].endsWith(".zip"));
        QVERIFY(QFile::exists(r.lines()[0]));
        // Without its last four characters, ".zip", the path is that of the package folder, which
        // must not be left beside the archive.
        QVERIFY(!QFile::exists(r.lines()[0].chopped(4)));
    }

    // --split: the clip in pieces, the zip in volumes, both checked whole by
    // verify and joined by the import; a size it cannot read is a usage error.
    void packSplit()
    {
        env->write_config();
        make_trip();
        Result r = run({"pack", "Trip", "-o", s(env->desktop), "--split", "lots"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("--split"), qPrintable(r.err));

        r = run({"pack", "Trip", "-o", s(env->desktop / "folder"), "--split", "8"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const fs::path package = r.lines().value(0).toStdString();
        // The clip has 11 bytes, so pieces of 8 make two files, "video by" and "tes", which
        // together give the original again.
        QCOMPARE(read_file(package / "meta/a.mp4.001") + read_file(package / "meta/a.mp4.002"), std::string("video bytes"));
        r = run({"pack", "Trip", "-o", s(env->desktop / "zip"), "--zip", "--split", "1K"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // For an archive in volumes the first volume's path is printed, and that path stands for
        // the whole set in verify and import.
        const QString first = r.lines().value(0);
        QVERIFY2(first.endsWith(".zip.001"), qPrintable(first));
        QVERIFY(QFile::exists(first.chopped(4) + ".002"));
        r = run({"verify", s(package), first});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));

        QTemporaryDir other;
        HostEnv b(other.path().toStdString());
        b.write_config();
        for (const std::string& from : {s(package.parent_path()).toStdString(), first.toStdString()}) {
            // The folder is imported first and the volumes second, over the same draft, so the
            // question that then arises is answered in advance.
            r = run({"--on-conflict", "replace", "import", QString::fromStdString(from)}, s(b.workdir));
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QCOMPARE(read_file(b.cache / "metas/Trip/a.mp4"), std::string("video bytes"));
        }
    }

    // The process list is the test's own (see given_processes.cpp).
    void refusesBesideTheHostEditor_data()
    {
        QTest::addColumn<QString>("processes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("among others") << "init|MontaviPro.exe|bash" << true;
        // None of these is exactly MontaviPro.exe: one has an ending added, one a word in front,
        // one lacks the extension. The whole name has to match for a refusal.
        QTest::newRow("names that only contain it") << "init|MontaviPro.exe.bak|OldMontaviPro.exe|MontaviPro" << false;
    }
    void refusesBesideTheHostEditor()
    {
        QFETCH(QString, processes);
        QFETCH(bool, refused);
        env->write_config();
        make_trip();
        QProcessEnvironment e = base_env();
        e.insert("CLIPTESSA_HOME", s(env->workdir));
        // run has no way to pass this variable, so the environment is put together here and given
        // to run_in.
        e.insert("CLIPTESSA_TEST_PROCESSES", processes);
        const Result r = run_in({"pack", "Trip", "-o", s(env->desktop), "--index-only"}, s(env->workdir), e);
        if (refused) {
            QCOMPARE(r.code, 1);
            QVERIFY(r.err.contains("检测到Montavi正在后台运行"));
            // The refusal has to come before any writing, so not even an unfinished package is
            // left in the output folder.
            QVERIFY(fs::is_empty(env->desktop));
        } else {
            QCOMPARE(r.code, 0);
            QVERIFY2(!r.err.contains("检测到Montavi"), qPrintable(r.err));
        }
    }
};

// Starts the tests with a QCoreApplication and no graphical one, which is enough for QProcess and
// lets them run without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
