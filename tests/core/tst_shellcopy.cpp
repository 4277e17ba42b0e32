/*
 * Copies real files in a temporary tree and checks the result on disk, the questions asked and the
 * progress reported. Before each case init builds sources under R and an empty T and makes the
 * tree the working directory. A case then runs one copy or a batch with a reporter that hands out
 * queued answers, and afterwards looks at contents, missing paths and leftover temporary files.
 * Working directory, copy granularity, umask and file size limit belong to the whole process, so
 * whatever a case changes must be put back before the next. The whole suite runs twice, with and
 * without unnamed files.
 */
#include "core/filehash.h"
#include "core/platform.h"
#include "core/shellcopy.h"
#include "fakereporter.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clip::ConflictAnswer;
using clip::ConflictKind;
using clip::ConflictReply;
using testutil::read_file;
using testutil::write_file;

namespace {

// Has to agree with what main last passed to set_unnamed_files, because a test uses it to decide
// what a half-done copy should look like.
bool g_unnamed = true;  // the run with unnamed copies allowed

// Whether the file system of dir offers files without a name.
bool unnamed_files_work(const fs::path& dir)
{
    // O_TMPFILE on a folder makes a file that no name leads to and that vanishes on close, so the
    // probe leaves nothing behind. It needs write access in the flags.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Records what each progress report carried.
struct RecordingReporter : FakeReporter {
    std::vector<clip::CopyProgress> reports;
    bool progress(const clip::CopyProgress& p) override
    {
        {
            // The inner braces release the lock before the base class's progress runs, so the base
            // can take the same mutex.
            std::lock_guard l(m);
            reports.push_back(p);
        }
        return FakeReporter::progress(p);
    }
};

std::string random_bytes(std::size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. Varied bytes
    // also show pieces written in the wrong place, which a constant fill would hide.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

ConflictReply reply(const QString& word)
{
    // A trailing "!" means the answer holds for all further conflicts: "skip!" gives Skip with
    // apply_to_all set. A word that is neither replace nor skip becomes Cancel, so a misspelt one
    // stops the copy.
    ConflictReply r;
    QString w = word;
    r.apply_to_all = w.endsWith('!');
    if (r.apply_to_all) w.chop(1);
    r.answer = w == "replace" ? ConflictAnswer::Replace
               : w == "skip"  ? ConflictAnswer::Skip
                              : ConflictAnswer::Cancel;
    return r;
}

// Fails the test when two calls reach it at once or a progress report comes
// while a question is open.
struct OneAtATime : RecordingReporter {
    // Counts the calls that are inside the reporter right now. Every enter must be matched by one
    // decrement, or later calls would look like overlaps.
    std::atomic<int> inside{0};
    // Once set it stays set, so the test can look at it after the copy has ended, whichever thread
    // noticed the overlap.
    std::atomic<bool> overlapped{false};
    ConflictReply ask_conflict(ConflictKind k, const std::string& s, const std::string& t) override
    {
        enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // give a racing call room to show
        auto r = RecordingReporter::ask_conflict(k, s, t);
        --inside;
        return r;
    }
    bool progress(const clip::CopyProgress& p) override
    {
        enter();
        const bool go = RecordingReporter::progress(p);
        --inside;
        return go;
    }
    void enter()
    {
        // The atomic increment returns the new count, so a lone caller sees 1 and a second one,
        // arriving before the first has left, sees 2.
        if (++inside != 1) overlapped = true;
    }
};

}  // namespace

class TestShellCopy : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Set anew by init for each data row, so no row sees files of another.
    fs::path root;
    QString old_cwd;

    // "@" at the start stands for the fixture root; other relative paths go
    // through the working directory, which is the root.
    std::string arg(const QString& p) const
    {
        // "@/T" becomes the root followed by "/T"; the mark itself is cut off by mid(1).
        return p.startsWith('@') ? root.string() + p.mid(1).toStdString() : p.toStdString();
    }
    std::vector<std::string> args(const QStringList& l) const
    {
        std::vector<std::string> v;
        for (const auto& p : l) v.push_back(arg(p));
        return v;
    }
    bool copy(const QStringList& sources, const QString& dest, clip::Reporter& r) const
    {
        // One source goes through the overload for a single string and several through the one for
        // a list, so the tables below exercise both.
        if (sources.size() == 1) return clip::win32_shell_copy(arg(sources[0]), arg(dest), r);
        return clip::win32_shell_copy(args(sources), arg(dest), r);
    }
    // Reports and errors carry absolute paths even for relative arguments, and this builds the
    // text to compare them with.
    std::string abs(const char* rel) const { return (root / rel).string(); }

    // Every "path=content" holds; every path in `absent` is missing.
    void check_tree(const QStringList& expect, const QStringList& absent = {}) const
    {
        // "R/a.txt=A" splits into path and content, so neither may contain an =. A failed check
        // returns from this helper only: the failure is recorded, but the calling test goes on
        // with its next line.
        for (const auto& e : expect) {
            auto kv = e.split('=');
            fs::path p = root / kv[0].toStdString();
            QVERIFY2(fs::is_regular_file(p), qPrintable(kv[0]));
            QCOMPARE(QString::fromStdString(read_file(p)), kv[1]);
        }
        // symlink_status does not follow links. A dangling link therefore counts as present, where
        // a plain exists on the path would miss it.
        for (const auto& a : absent)
            QVERIFY2(!fs::exists(fs::symlink_status(root / a.toStdString())), qPrintable(a));
    }

    // No temporary file is ever left behind.
    QStringList leftovers() const
    {
        // The names are collected instead of counted so that a failed comparison can show one. The
        // walk does not enter linked folders, so R/dlink brings no second visit to R/d.
        QStringList found;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.path().filename().string().rfind(".cliptessa-", 0) == 0)
                found << QString::fromStdString(e.path().string());
        return found;
    }

    // The contents are those written by init: a copy must not change, move or remove its sources.
    void check_sources_intact() const { check_tree({"R/a.txt=A", "R/b.txt=B", "R/d/f1=1", "R/d/sub/f2=2"}); }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        root = fs::path(tmp->path().toStdString());
        // Must be read before the next line changes the directory, since cleanup goes back to it.
        old_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp->path()));
        write_file(root / "R/a.txt", "A");
        write_file(root / "R/b.txt", "B");
        write_file(root / "R/d/f1", "1");
        write_file(root / "R/d/sub/f2", "2");
        fs::create_directories(root / "T");
        // The target does not exist, which makes a source that is there as a link but leads
        // nowhere.
        fs::create_symlink("nowhere", root / "R/dangling");
        // The link text is relative to the link's own folder, so R/dlink leads to R/d.
        fs::create_directory_symlink("d", root / "R/dlink");
    }
    void cleanup()
    {
        // The granularity outlasts the test that set it. QTest calls cleanup after a failed test
        // too, so the next one does not inherit small steps.
        clip::set_copy_granularity(0, 0);
        // The directory is left before reset deletes it, so the process does not stay in a folder
        // that is gone.
        QDir::setCurrent(old_cwd);
        tmp.reset();
    }

    void copy_rules_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QStringList>("expect");
        QTest::addColumn<QStringList>("absent");
        // The target does not exist, so its last part is the new name of the file and not a folder
        // to put a.txt into.
        QTest::newRow("file to a new name") << QStringList{"R/a.txt"} << "X/b.txt" << QStringList{"X/b.txt=A"}
                                            << QStringList{"X/a.txt", "X/b.txt/a.txt"};
        QTest::newRow("missing folders made") << QStringList{"R/a.txt"} << "X/new/clip.wav"
                                              << QStringList{"X/new/clip.wav=A"} << QStringList{};
        // The same rule for a folder: its contents land directly in draft, with no d in between.
        QTest::newRow("folder to a new name") << QStringList{"R/d"} << "P/pkg/draft"
                                              << QStringList{"P/pkg/draft/f1=1", "P/pkg/draft/sub/f2=2"}
                                              << QStringList{"P/pkg/draft/d"};
        // The target exists as a folder, so the source goes into it under its own name.
        QTest::newRow("folder into existing folder") << QStringList{"R/d"} << "T"
                                                     << QStringList{"T/d/f1=1", "T/d/sub/f2=2"} << QStringList{"T/f1"};
        QTest::newRow("file into existing folder") << QStringList{"R/a.txt"} << "T" << QStringList{"T/a.txt=A"}
                                                   << QStringList{};
        // Neither R/x nor T/y exists, so the dots have to be resolved in the text of the path:
        // asking the file system for R/x would fail. T/y must not come into being either.
        QTest::newRow("absolute, dotted paths") << QStringList{"@/R/./x/../d"} << "@/T/./y/../"
                                                << QStringList{"T/d/f1=1", "T/d/sub/f2=2"} << QStringList{"T/y"};
        // With several sources the target is a folder to be filled, and it is made when missing.
        QTest::newRow("several into a new folder") << QStringList{"R/a.txt", "R/d"} << "M/new"
                                                   << QStringList{"M/new/a.txt=A", "M/new/d/f1=1", "M/new/d/sub/f2=2"}
                                                   << QStringList{};
        QTest::newRow("several into existing folder") << QStringList{"R/a.txt", "R/b.txt"} << "T"
                                                      << QStringList{"T/a.txt=A", "T/b.txt=B"} << QStringList{};
        // A link in the middle of a source path is followed, and only the last part names the
        // copy.
        QTest::newRow("source through a folder link") << QStringList{"R/dlink/f1"} << "T"
                                                      << QStringList{"T/f1=1"} << QStringList{};
    }
    void copy_rules()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, dest);
        QFETCH(QStringList, expect);
        QFETCH(QStringList, absent);
        FakeReporter r;
        QVERIFY(copy(sources, dest, r));
        // Nothing was in the way, so no question may have been asked.
        QVERIFY(r.conflicts.empty());
        check_tree(expect, absent);
        check_sources_intact();
        QCOMPARE(leftovers(), QStringList{});
    }

    void replace_file_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("expect");
        QStringList one{"R/a.txt"}, two{"R/a.txt", "R/b.txt"};
        // "T/a.txt" and "T" lead to the same conflict, so both forms expect the same question with
        // the same two paths.
        QTest::newRow("replace") << one << "T/a.txt" << QStringList{"replace"} << true << 1 << QStringList{"T/a.txt=A"};
        // A skip still counts as finished; only a cancel makes the copy return false.
        QTest::newRow("skip") << one << "T/a.txt" << QStringList{"skip"} << true << 1 << QStringList{"T/a.txt=old-a"};
        QTest::newRow("cancel") << one << "T/a.txt" << QStringList{"cancel"} << false << 1
                                << QStringList{"T/a.txt=old-a"};
        QTest::newRow("into folder, replace") << one << "T" << QStringList{"replace"} << true << 1
                                              << QStringList{"T/a.txt=A"};
        // Answers are used up in order: the first goes to a.txt, the second to b.txt.
        QTest::newRow("skip one, replace next") << two << "T" << QStringList{"skip", "replace"} << true << 2
                                                << QStringList{"T/a.txt=old-a", "T/b.txt=B"};
        // One question for two conflicts: the answer marked for all also settles b.txt.
        QTest::newRow("skip all") << two << "T" << QStringList{"skip!"} << true << 1
                                  << QStringList{"T/a.txt=old-a", "T/b.txt=old-b"};
        QTest::newRow("replace all") << two << "T" << QStringList{"replace!"} << true << 1
                                     << QStringList{"T/a.txt=A", "T/b.txt=B"};
        QTest::newRow("cancel stops the rest") << two << "T" << QStringList{"cancel"} << false << 1
                                               << QStringList{"T/a.txt=old-a", "T/b.txt=old-b"};
    }
    void replace_file()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, dest);
        QFETCH(QStringList, answers);
        QFETCH(bool, finished);
        QFETCH(int, questions);
        QFETCH(QStringList, expect);
        // Both names are taken in T before the copy, so every row meets at least one conflict.
        write_file(root / "T/a.txt", "old-a");
        write_file(root / "T/b.txt", "old-b");
        FakeReporter r;
        for (const auto& a : answers) r.answers.push_back(reply(a));
        r.fallback = {ConflictAnswer::Cancel, false};  // an unexpected question would show
        QCOMPARE(copy(sources, dest, r), finished);
        // A wrong count ends the test here, which keeps the next lines from indexing an empty
        // list.
        QCOMPARE(int(r.conflicts.size()), questions);
        QCOMPARE(int(r.conflicts[0].kind), int(ConflictKind::ReplaceFile));
        QCOMPARE(r.conflicts[0].source, abs("R/a.txt"));
        QCOMPARE(r.conflicts[0].target, abs("T/a.txt"));
        check_tree(expect);
        check_sources_intact();
        QCOMPARE(leftovers(), QStringList{});
    }

    void merge_folder_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("expect");
        QTest::addColumn<QStringList>("absent");
        // The folder is asked about first, then the one file whose name is taken. f2 has no
        // counterpart and is copied unasked, and keep has no source and stays: a merge removes
        // nothing.
        QTest::newRow("merge, replace") << QStringList{"replace", "replace"} << true << QStringList{"merge", "file"}
                                        << QStringList{"T/d/f1=1", "T/d/sub/f2=2", "T/d/keep=K"} << QStringList{};
        QTest::newRow("merge, skip file") << QStringList{"replace", "skip"} << true << QStringList{"merge", "file"}
                                          << QStringList{"T/d/f1=old-1", "T/d/sub/f2=2", "T/d/keep=K"}
                                          << QStringList{};
        // Skipping the folder skips everything below it, so sub is not even created.
        QTest::newRow("skip folder") << QStringList{"skip"} << true << QStringList{"merge"}
                                     << QStringList{"T/d/f1=old-1", "T/d/keep=K"} << QStringList{"T/d/sub"};
        QTest::newRow("cancel at folder") << QStringList{"cancel"} << false << QStringList{"merge"}
                                          << QStringList{"T/d/f1=old-1", "T/d/keep=K"} << QStringList{"T/d/sub"};
        // The merge was agreed to before the cancel, so only f2 is required to be missing; whether
        // an empty T/d/sub exists is left open.
        QTest::newRow("cancel at file") << QStringList{"replace", "cancel"} << false << QStringList{"merge", "file"}
                                        << QStringList{"T/d/f1=old-1", "T/d/keep=K"} << QStringList{"T/d/sub/f2"};
    }
    void merge_folder()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, finished);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, expect);
        QFETCH(QStringList, absent);
        write_file(root / "T/d/f1", "old-1");
        write_file(root / "T/d/keep", "K");
        FakeReporter r;
        for (const auto& a : answers) r.answers.push_back(reply(a));
        r.fallback = {ConflictAnswer::Cancel, false};
        QCOMPARE(clip::win32_shell_copy("R/d", "T", r), finished);
        QStringList got;
        for (auto& c : r.conflicts) got << (c.kind == ConflictKind::MergeFolder ? "merge" : "file");
        QCOMPARE(got, kinds);
        // The call was given relative paths, but the question names both in full.
        QCOMPARE(r.conflicts[0].source, abs("R/d"));
        QCOMPARE(r.conflicts[0].target, abs("T/d"));
        check_tree(expect, absent);
        QCOMPARE(leftovers(), QStringList{});
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("absent");
        // X must stay missing: the source is looked at before any target folder is made.
        QTest::newRow("missing source") << QStringList{"R/nothere"} << "X/y" << uint(clip::kCopySourceMissing)
                                        << QStringList{"X"};
        // All sources of a call are checked before the first is copied, so the good a.txt does not
        // get through either.
        QTest::newRow("one of several missing") << QStringList{"R/a.txt", "R/nothere"} << "M"
                                                << uint(clip::kCopySourceMissing) << QStringList{"M"};
        QTest::newRow("empty source") << QStringList{""} << "X" << uint(clip::kCopySourceMissing) << QStringList{"X"};
        // A link given as a source is followed, and behind this one there is nothing to copy.
        QTest::newRow("dangling link") << QStringList{"R/dangling"} << "X" << uint(clip::kCopySourceMissing)
                                       << QStringList{"X"};
        // R/d exists, so the copy would go to R/d/d, inside its own source, where it would find
        // itself again while walking.
        QTest::newRow("folder into itself") << QStringList{"R/d"} << "R/d" << uint(clip::kCopyNameNotAllowed)
                                            << QStringList{"R/d/d"};
        QTest::newRow("folder below itself") << QStringList{"R/d"} << "R/d/sub/x" << uint(clip::kCopyNameNotAllowed)
                                             << QStringList{"R/d/sub/x"};
        // R/dlink/y does not begin with R/d as text, yet it is the same place as R/d/y. The
        // comparison has to see through links.
        QTest::newRow("folder below itself via link") << QStringList{"R/d"} << "R/dlink/y"
                                                      << uint(clip::kCopyNameNotAllowed) << QStringList{"R/d/y"};
        QTest::newRow("file onto itself") << QStringList{"R/a.txt"} << "R/a.txt" << uint(clip::kCopyNameNotAllowed)
                                          << QStringList{};
        // The file would go to R/a.txt, which is the source itself; replacing it could lose the
        // only copy.
        QTest::newRow("file into its own folder") << QStringList{"R/a.txt"} << "R" << uint(clip::kCopyNameNotAllowed)
                                                  << QStringList{};
        QTest::newRow("folder onto a file") << QStringList{"R/d"} << "R/b.txt" << uint(clip::kCopyNameNotAllowed)
                                            << QStringList{};
        QTest::newRow("several onto a file") << QStringList{"R/a.txt", "R/d"} << "R/b.txt"
                                             << uint(clip::kCopyNameNotAllowed) << QStringList{};
        // b.txt is a file, so no folder can be made under that name.
        QTest::newRow("path through a file") << QStringList{"R/a.txt"} << "R/b.txt/x"
                                             << uint(clip::kCopyNameNotAllowed) << QStringList{};
        // Linux file systems commonly allow 255 bytes for one name, and 300 is past that.
        QTest::newRow("name too long") << QStringList{"R/a.txt"} << "X/" + QString(300, 'n')
                                       << uint(clip::kCopyNameNotAllowed) << QStringList{};
    }
    void refused()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, dest);
        QFETCH(uint, code);
        QFETCH(QStringList, absent);
        FakeReporter r;
        try {
            copy(sources, dest, r);
            // Reached only when the copy returned normally, which is itself the failure.
            QFAIL("no error");
        } catch (const clip::ShellCopyError& e) {
            QCOMPARE(e.code(), code);
            // The code is padded to eight hex digits, so a value of 2 appears as 0x00000002.
            QCOMPARE(QString(e.what()), QString::asprintf("SHFileOperation failed: 0x%08x", code));
            QVERIFY(!e.detail().empty());
        }
        QVERIFY(r.conflicts.empty());
        check_tree({}, absent);
        check_sources_intact();
        // Covers the row with one good and one missing source: a.txt must not have been copied
        // before the error.
        QVERIFY(!fs::exists(root / "M/a.txt"));
        QCOMPARE(leftovers(), QStringList{});
    }

    void missing_source_text()
    {
        FakeReporter r;
        try {
            clip::win32_shell_copy("R/nothere", "X", r);
            QFAIL("no error");
        } catch (const clip::ShellCopyError& e) {
            QCOMPARE(std::string(e.what()), std::string("SHFileOperation failed: 0x00000002"));
            // A relative argument comes back as an absolute path, in path() and inside the detail
            // text alike.
            QCOMPARE(e.path(), abs("R/nothere"));
            QVERIFY(e.detail().find(abs("R/nothere")) != std::string::npos);
        }
    }

    void cancel_mid_file_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file") << true;
    }
    void cancel_mid_file()
    {
        QFETCH(bool, existing);
        // In steps of 64 KiB the 4 MiB file takes 64 of them, so a cancel after a few reports
        // falls well inside it.
        clip::set_copy_granularity(64 << 10, 64 << 10);
        const auto data = random_bytes(4 << 20, 1);
        write_file(root / "R/big.bin", data);
        if (existing) write_file(root / "T/big.bin", "old");
        RecordingReporter r;
        // Three reports are answered with "go on" and the fourth with "stop". The count of 4 below
        // also proves that no report follows the refusal.
        r.cancel_after_progress = 3;
        QVERIFY(!clip::win32_shell_copy("R/big.bin", "T/big.bin", r));
        QCOMPARE(r.progress_calls, 4);
        const auto& last = r.reports.back();
        QVERIFY(last.bytes_done > 0 && last.bytes_done < last.bytes_total);  // inside the file
        // The old file survives because new data does not touch it until the copy is whole.
        if (existing) QCOMPARE(read_file(root / "T/big.bin"), std::string("old"));
        else QVERIFY(!fs::exists(root / "T/big.bin"));
        QCOMPARE(leftovers(), QStringList{});
    }

    // Mid-copy the target folder holds the file under no name at all where the
    // system allows it, else under one temporary name; never under its own.
    void copy_in_progress_has_no_final_name()
    {
        clip::set_copy_granularity(64 << 10, 64 << 10);
        write_file(root / "R/big.bin", random_bytes(1 << 20, 5));
        fs::create_directories(root / "T");
        struct Peeking : FakeReporter {
            fs::path dir;
            std::vector<std::string> seen;
            bool progress(const clip::CopyProgress& p) override
            {
                // Looks into the folder only while the file is partly copied. An unnamed copy
                // leaves seen empty, so each such report looks again; a temporary name fills it at
                // the first look, which keeps the entry from being listed twice.
                if (p.bytes_done > 0 && p.bytes_done < p.bytes_total && seen.empty())
                    for (const auto& e : fs::directory_iterator(dir)) seen.push_back(e.path().filename().string());
                return FakeReporter::progress(p);
            }
        } r;
        r.dir = root / "T";
        QVERIFY(clip::win32_shell_copy("R/big.bin", "T", r));
        QCOMPARE(read_file(root / "T/big.bin"), read_file(root / "R/big.bin"));
        // Both are needed: the second run forbids unnamed files, and in the first run the file
        // system may not offer them.
        if (g_unnamed && unnamed_files_work(root / "T")) {
            QCOMPARE(r.seen, std::vector<std::string>{});
        } else {
            QCOMPARE(r.seen.size(), std::size_t(1));
            // The prefix is the one leftovers searches for. If it changes in the copy code, both
            // places must follow, or leftovers would find nothing and pass.
            QVERIFY2(r.seen[0].starts_with(".cliptessa-") && r.seen[0].ends_with(".part"), r.seen[0].c_str());
        }
        QCOMPARE(leftovers(), QStringList{});
    }

    // A file that takes the target's name while the copy runs is asked about
    // when the copy is done, never overwritten unasked.
    void name_taken_during_the_copy_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replace") << "replace" << true << true;
        QTest::newRow("skip") << "skip" << true << false;
        QTest::newRow("cancel") << "cancel" << false << false;
    }
    void name_taken_during_the_copy()
    {
        QFETCH(QString, answer);
        QFETCH(bool, finished);
        QFETCH(bool, replaced);
        clip::set_copy_granularity(64 << 10, 64 << 10);
        const auto data = random_bytes(1 << 20, 6);
        write_file(root / "R/big.bin", data);
        fs::create_directories(root / "T");
        struct Intruder : FakeReporter {
            fs::path target;
            bool progress(const clip::CopyProgress& p) override
            {
                // By the first report with data the copy has begun with the name still free. The
                // file is made once, as later reports find it there.
                if (p.bytes_done > 0 && !fs::exists(target)) write_file(target, "theirs");
                return FakeReporter::progress(p);
            }
        } r;
        r.target = root / "T/big.bin";
        r.answers.push_back(reply(answer));
        r.fallback = {ConflictAnswer::Cancel, false};
        QCOMPARE(clip::win32_shell_copy("R/big.bin", "T", r), finished);
        // Just one question: none at the start, when T was empty, and one when the finished copy
        // was to take its name.
        QCOMPARE(int(r.conflicts.size()), 1);
        QCOMPARE(int(r.conflicts[0].kind), int(ConflictKind::ReplaceFile));
        // Skip and cancel both keep the other file; they differ in the return value alone.
        QCOMPARE(read_file(root / "T/big.bin"), replaced ? data : std::string("theirs"));
        QCOMPARE(leftovers(), QStringList{});
    }

    void progress_reports()
    {
        clip::set_copy_granularity(64 << 10, 64 << 10);
        const auto big = random_bytes(1 << 20, 2);
        write_file(root / "R/d/big.bin", big);
        RecordingReporter r;
        QVERIFY(clip::win32_shell_copy("R/d", "T", r));
        QCOMPARE(read_file(root / "T/d/big.bin"), big);
        // f1 and f2 add one byte each, so the total is 1048576 + 2 = 1048578.
        const std::uint64_t total = big.size() + 2;
        // 1 MiB in steps of 64 KiB gives 16 steps, each worth a report.
        QVERIFY(r.reports.size() >= 16);
        QCOMPARE(r.reports.front().bytes_done, std::uint64_t(0));
        std::uint64_t prev = 0;
        bool saw_big = false;
        for (const auto& p : r.reports) {
            // The total is known before the first byte is copied and does not change on the way.
            QCOMPARE(p.bytes_total, total);
            // The count never runs backwards, even when several files are copied at once.
            QVERIFY(p.bytes_done >= prev);
            prev = p.bytes_done;
            // The current file is named by its source path, and at least one report must come from
            // inside the big file.
            saw_big |= p.current == abs("R/d/big.bin") && p.bytes_done > 0 && p.bytes_done < total;
        }
        QVERIFY(saw_big);
        QCOMPARE(r.reports.back().bytes_done, total);
    }

    void small_copies_report_rarely()
    {
        for (int i = 0; i < 200; ++i) write_file(root / "S" / ("f" + std::to_string(i)), "x");
        FakeReporter r;
        QElapsedTimer t;
        t.start();
        QVERIFY(clip::win32_shell_copy("S", "T", r));
        QVERIFY(r.progress_calls >= 1);
        // Reports are held back by time, not sent per file: 3 plus one for each 100 ms. A run of
        // 250 ms may make 5, far from the 200 files.
        QVERIFY2(r.progress_calls <= 3 + int(t.elapsed() / 100), qPrintable(QString::number(r.progress_calls)));
        QVERIFY(fs::exists(root / "T/S/f199"));
    }

    void write_failure_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file") << true;
    }
    void write_failure()
    {
        QFETCH(bool, existing);
        // Written before the limit is lowered, because the limit also binds the test's own writes.
        write_file(root / "R/big.bin", random_bytes(3 << 20, 3));
        if (existing) write_file(root / "T/big.bin", "old");
        // A file size limit makes the write fail part-way.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        // Only the soft limit goes down, to 1 MiB against a file of 3 MiB. The hard limit stays,
        // so the old value can be restored without privileges.
        limit.rlim_cur = 1 << 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        FakeReporter r;
        // Stays 0 if nothing is thrown, and the comparison below then fails. A QFAIL inside the
        // try would return with the limit still in force.
        std::uint32_t code = 0;
        std::string path;
        try {
            clip::win32_shell_copy("R/big.bin", "T", r);
        } catch (const clip::ShellCopyError& e) {
            code = e.code();
            path = e.path();
        }
        // Limit and handler are put back before the first check, since a failing check returns at
        // once and would leave them to later tests.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        QCOMPARE(code, std::uint32_t(clip::kCopyWriteError));
        QCOMPARE(path, abs("T/big.bin"));  // the user's name, not the temporary one
        if (existing) QCOMPARE(read_file(root / "T/big.bin"), std::string("old"));
        else QVERIFY(!fs::exists(root / "T/big.bin"));
        QCOMPARE(leftovers(), QStringList{});
    }

    void keeps_times_and_modes_and_leaves_links_out()
    {
        // 400 days back, so a copy that merely got the current time cannot match by chance.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        write_file(root / "R/m/f", "data");
        write_file(root / "R/m/run", "#!/bin/sh\n");
        fs::create_directories(root / "R/m/sub");
        fs::create_symlink("f", root / "R/m/link");
        fs::create_symlink("/nowhere/at/all", root / "R/m/broken");
        // Leads back to R/m, so a walk that followed it would never end.
        fs::create_directory_symlink("..", root / "R/m/sub/up");  // a loop
        fs::create_directory_symlink(root / "R/d", root / "R/m/out");  // out of the tree
        ::mkfifo((root / "R/m/pipe").c_str(), 0600);
        fs::permissions(root / "R/m/f", fs::perms(0640));
        fs::permissions(root / "R/m/run", fs::perms(0755));
        fs::permissions(root / "R/m/sub", fs::perms(0750));
        // The times are set last, because making an entry in a folder changes that folder's own
        // time. The copy faces the same order: a folder's time holds only once its contents are
        // in.
        for (auto p : {"R/m/f", "R/m/run", "R/m/sub", "R/m"}) fs::last_write_time(root / p, when);
        FakeReporter r;
        clip::LeftOut left_out;
        QVERIFY(clip::win32_shell_copy("R/m", "T", r, &left_out));
        // The empty name stands for the folder T/m itself.
        for (auto p : {"f", "run", "sub", ""}) {
            QVERIFY2(fs::last_write_time(root / "T/m" / p) == when, p);
            QCOMPARE(fs::status(root / "T/m" / p).permissions(), fs::status(root / "R/m" / p).permissions());
        }
        // Links are neither followed nor copied; like the pipe, each is named.
        check_tree({"T/m/f=data"}, {"T/m/link", "T/m/broken", "T/m/sub/up", "T/m/out", "T/m/pipe"});
        using K = clip::LeftOutKind;
        // Listed by path, to match the sorted result below. The pipe is left out as well: opening
        // one for reading would wait for a writer.
        const std::vector<clip::LeftOutEntry> expected = {
            {K::Link, abs("R/m/broken")}, {K::Link, abs("R/m/link")}, {K::Link, abs("R/m/out")},
            {K::NotAFile, abs("R/m/pipe")}, {K::Link, abs("R/m/sub/up")}};
        auto got = left_out.entries();
        // Sorted because the comparison is about which entries are named and not about the order
        // in which they were met.
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QCOMPARE(got, expected);

        // A link given as the source is followed, as the shell does: the caller named it.
        QVERIFY(clip::win32_shell_copy("R/m/link", "X/copied", r));
        QVERIFY(!fs::is_symlink(root / "X/copied"));
        QCOMPARE(read_file(root / "X/copied"), std::string("data"));
        // The time is that of the file behind the link, set above, not of the link, which was made
        // just now.
        QVERIFY(fs::last_write_time(root / "X/copied") == when);
        QVERIFY(r.conflicts.empty());
    }

    // Copies keep the source's permission bits whatever the umask takes away
    // from new files (and whatever it was when an earlier copy ran).
    void modes_whatever_the_umask_data()
    {
        QTest::addColumn<unsigned>("mask");
        // With 022 a new file asked for as 0666 comes out as 0644, so the copy has to set the bits
        // itself. With 000 nothing is taken away, and the private file must still end up as 0600.
        QTest::newRow("022") << 022u;
        QTest::newRow("077") << 077u;
        QTest::newRow("000") << 0u;
    }
    void modes_whatever_the_umask()
    {
        QFETCH(unsigned, mask);
        // The 0444 file is not writable by its own mode, yet its copy must receive data and then
        // end up with that mode.
        const std::vector<std::pair<const char*, unsigned>> files = {
            {"R/u/private", 0600}, {"R/u/shared", 0666}, {"R/u/run", 0755}, {"R/u/sub/readonly", 0444}};
        for (const auto& [p, mode] : files) {
            write_file(root / p, p);
            fs::permissions(root / p, fs::perms(mode));
        }
        // The mask belongs to the process, so it is changed for the copy alone. The result goes
        // into ok, and the check waits until the mask is back.
        const mode_t old = ::umask(mode_t(mask));
        FakeReporter r;
        const bool ok = clip::win32_shell_copy("R/u", "T", r);
        ::umask(old);
        QVERIFY(ok);
        for (const auto& [p, mode] : files) {
            // "R/u/run" relative to "R" is "u/run", which gives T/u/run.
            const fs::path copy = root / "T" / fs::path(p).lexically_relative("R");
            QCOMPARE(unsigned(fs::status(copy).permissions()), mode);
            QCOMPARE(read_file(copy), std::string(p));
        }
    }

    // Small files go to the workers in groups: a failure or a cancel in the
    // middle of a group leaves every file that has a final name whole, and no
    // temporary file.
    void stopped_among_small_files_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("write fails") << false;
        QTest::newRow("cancelled") << true;
    }
    void stopped_among_small_files()
    {
        QFETCH(bool, cancel);
        // The bad file sits in the middle, so that there are files before and after it in the
        // order of names.
        constexpr int kFiles = 64, kBad = 20;
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "R/s/f%03d", i);
            // In the failing case number 20 has 256 KiB and the others 1 KiB; in the cancelled
            // case all have 1 KiB.
            write_file(root / name, random_bytes(i == kBad && !cancel ? 256 << 10 : 1024, unsigned(i)));
        }
        clip::set_copy_granularity(64 << 10, 1);  // a report after every file
        FakeReporter r;
        if (cancel) r.cancel_after_progress = kBad;
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = 64 << 10;  // only the big file goes past it
        // Set only for the failing case, and after the sources are written, as the 256 KiB file
        // could not be made under it.
        if (!cancel) QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        bool finished = true;
        std::uint32_t code = 0;
        std::string path;
        try {
            finished = clip::win32_shell_copy("R/s", "T", r);
        } catch (const clip::ShellCopyError& e) {
            code = e.code();
            path = e.path();
        }
        // Put back on both paths and ahead of the checks, any of which may return early.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        if (cancel) {
            QVERIFY(!finished);
        } else {
            QCOMPARE(code, std::uint32_t(clip::kCopyWriteError));
            // f020 is number 20, and the error names it by its final name.
            QCOMPARE(path, abs("T/s/f020"));
            QVERIFY(!fs::exists(root / "T/s/f020"));
        }
        int copied = 0;
        for (const auto& e : fs::directory_iterator(root / "T/s")) {
            // Whatever has a name in the target must equal its source, byte for byte; a shortened
            // file would fail here.
            QCOMPARE(read_file(e.path()), read_file(root / "R/s" / e.path().filename()));
            ++copied;
        }
        // How many files got through depends on the workers' timing, so the check asks only that
        // the copy stopped short of all 64.
        QVERIFY2(copied < kFiles, "the copy went on to the end");
        QCOMPARE(leftovers(), QStringList{});
    }

    // With a list to fill, each file copied is hashed on its way: the list
    // holds what the copy holds; a file the user skipped is not listed.
    void hashes_what_it_copies()
    {
        clip::set_copy_granularity(64 << 10, 64 << 10);  // a big file in many pieces
        write_file(root / "R/h/big.bin", random_bytes(3 << 20, 7));
        write_file(root / "R/h/empty", "");
        write_file(root / "R/h/sub/kept", "new");
        write_file(root / "R/h/sub/replaced", "new");
        write_file(root / "T/h/sub/kept", "old");
        write_file(root / "T/h/sub/replaced", "old");
        FakeReporter r;
        r.answers = {reply("replace"), reply("skip"), reply("replace")};  // merge T/h, then kept, then replaced
        clip::CopiedFiles hashes;
        // The fourth argument would collect what is left out; nothing here needs it.
        QVERIFY(clip::win32_shell_copy("R/h", "T", r, nullptr, &hashes));
        // take hands the list over and leaves it empty, which the last line of this test confirms.
        auto files = hashes.take();
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QStringList listed;
        for (const auto& f : files) {
            listed << QString::fromStdString(fs::path(f.path).lexically_relative(root).string());
            QCOMPARE(f.size, std::uint64_t(fs::file_size(f.path)));
            // The hash is computed again from the copy on disk, so a hash of other bytes than
            // those written would show.
            QVERIFY2(f.hash == clip::hash_file(f.path), f.path.c_str());
        }
        // The skipped file is missing from the list although T/h/sub/kept exists, because its
        // content did not come from this copy. The empty file is listed, with size 0.
        QCOMPARE(listed, QStringList({"T/h/big.bin", "T/h/empty", "T/h/sub/replaced"}));
        check_tree({"T/h/sub/kept=old", "T/h/sub/replaced=new"});
        QVERIFY(hashes.take().empty());
    }

    void across_file_systems()
    {
        // /dev/shm is normally a memory file system apart from the temporary folder. Renaming or
        // linking a finished file cannot cross from one to the other, so the copy must not rely on
        // that between source and target.
        QTemporaryDir other("/dev/shm/cliptessa-XXXXXX");
        if (!other.isValid()) QSKIP("no second file system");
        const auto data = random_bytes(3 << 20, 4);
        write_file(root / "R/big.bin", data);
        FakeReporter r;
        const std::string dest = other.path().toStdString() + "/out/big.bin";
        QVERIFY(clip::win32_shell_copy("R/big.bin", dest, r));
        QCOMPARE(read_file(dest), data);
    }

    void batch_asks_one_question_at_a_time_in_order()
    {
        // Enough data that the workers are busy while the questions come.
        std::vector<std::string> expected_targets;
        for (int i = 0; i < 40; ++i) {
            // Starting at 100 gives all names three digits, so their order as text is their order
            // as numbers and the expected questions can be listed in advance.
            const std::string n = "f" + std::to_string(100 + i);
            write_file(root / "Q" / n, random_bytes(256 << 10, unsigned(i)));
            // Every third file is taken: 0, 3 and so on up to 39, which makes 14 conflicts beneath
            // the folder.
            if (i % 3 == 0) {
                write_file(root / "T/Q" / n, "old");
                expected_targets.push_back(abs(("T/Q/" + n).c_str()));
            }
        }
        write_file(root / "T/one.txt", "old");
        write_file(root / "T/two.txt", "old");
        std::vector<clip::CopyJob> jobs = {{{abs("Q")}, abs("T")},
                                           {{abs("R/a.txt")}, abs("T/one.txt")},
                                           {{abs("R/b.txt")}, abs("T/fresh.txt")},
                                           {{abs("R/b.txt")}, abs("T/two.txt")}};
        OneAtATime r;
        // The folder merge, then "replace for all" inside the first job only; the
        // later jobs are asked again, and the last one is cancelled alone.
        r.answers = {reply("replace"), reply("replace"), reply("replace!"), reply("skip"), reply("cancel")};
        const auto done = clip::shell_copy_batch(jobs, r);
        // The skipped job counts as done, while the cancelled one is false and does not affect the
        // jobs before it.
        QCOMPARE(done, (std::vector<bool>{true, true, true, false}));
        QVERIFY(!r.overlapped);
        std::vector<std::string> asked;
        for (const auto& c : r.conflicts) asked.push_back(c.target);
        const std::vector<std::string> expected = {abs("T/Q"), expected_targets[0], expected_targets[1],
                                                   abs("T/one.txt"), abs("T/two.txt")};
        QCOMPARE(asked, expected);
        for (int i = 0; i < 40; ++i) {
            const std::string n = "f" + std::to_string(100 + i);
            QCOMPARE(read_file(root / "T/Q" / n), read_file(root / "Q" / n));
        }
        check_tree({"T/one.txt=old", "T/fresh.txt=B", "T/two.txt=old"});
        // The last report reaches the total even though two of the files were not copied.
        QCOMPARE(r.reports.back().bytes_done, r.reports.back().bytes_total);
        QCOMPARE(leftovers(), QStringList{});
    }

    void batch_cancel_stops_every_worker()
    {
        clip::set_copy_granularity(64 << 10, 64 << 10);
        std::vector<clip::CopyJob> jobs;
        for (int i = 0; i < 32; ++i) {
            const std::string n = "c" + std::to_string(i);
            write_file(root / "C" / n, random_bytes(1 << 20, unsigned(i)));
            // Each file is a job of its own, but all go to the same folder, which does not exist
            // at the start.
            jobs.push_back({{abs(("C/" + n).c_str())}, abs(("T/out/" + n + ".wav").c_str())});
        }
        OneAtATime r;
        // Six reports pass and the seventh stops the batch. That is early, as 32 files of 1 MiB
        // would take hundreds of 64 KiB steps.
        r.cancel_after_progress = 6;
        const auto done = clip::shell_copy_batch(jobs, r);
        QCOMPARE(r.progress_calls, 7);  // none after the cancel
        QVERIFY(!r.overlapped);
        // Which jobs were cut off depends on the workers, so only the existence of at least one is
        // required.
        QVERIFY(std::count(done.begin(), done.end(), false) > 0);
        // A file is either whole under its name or not there at all.
        for (int i = 0; i < 32; ++i) {
            const std::string n = "c" + std::to_string(i);
            const fs::path out = root / "T/out" / (n + ".wav");
            // The result and the disk have to agree both ways: true means the file is there, false
            // means that it is not.
            QCOMPARE(fs::exists(out), bool(done[std::size_t(i)]));
            if (done[std::size_t(i)]) QCOMPARE(read_file(out), read_file(root / "C" / n));
        }
        QCOMPARE(leftovers(), QStringList{});
    }

    void batch_failure_comes_after_the_jobs_before_it()
    {
        // The third source is missing. Unlike several sources within one job, which are refused as
        // a whole, the jobs ahead of it are carried out.
        std::vector<clip::CopyJob> jobs = {{{abs("R/a.txt")}, abs("T/1")},
                                           {{abs("R/d")}, abs("T/2")},
                                           {{abs("R/gone")}, abs("T/3")},
                                           {{abs("R/b.txt")}, abs("T/4")}};
        FakeReporter r;
        try {
            clip::shell_copy_batch(jobs, r);
            QFAIL("no error");
        } catch (const clip::ShellCopyError& e) {
            QCOMPARE(e.code(), std::uint32_t(clip::kCopySourceMissing));
            QCOMPARE(e.path(), abs("R/gone"));
        }
        // T/2 did not exist, so it is the copy of d itself. The fourth job comes after the failure
        // and must leave nothing, although its source is fine.
        check_tree({"T/1=A", "T/2/f1=1", "T/2/sub/f2=2"}, {"T/3", "T/4"});
        QCOMPARE(leftovers(), QStringList{});
    }

    void parallel_calls()
    {
        const auto data = random_bytes(2 << 20, 5);
        write_file(root / "R/d/big.bin", data);
        std::vector<std::thread> threads;
        // Each thread writes its own element. A vector of bool would pack several into one byte,
        // and the writes would then race.
        std::vector<int> ok(6, 0);
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&, i] {
                // Each thread has its own reporter and target; only the source folder is shared.
                FakeReporter r;
                ok[i] = clip::win32_shell_copy(abs("R/d"), abs(("C" + std::to_string(i)).c_str()), r) ? 1 : 0;
            });
        // The results are read after all threads have ended, and the checks are made here on the
        // main thread.
        for (auto& t : threads) t.join();
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(ok[i], 1);
            fs::path c = root / ("C" + std::to_string(i));
            QCOMPARE(read_file(c / "big.bin"), data);
            QCOMPARE(read_file(c / "sub/f2"), std::string("2"));
        }
        QCOMPARE(leftovers(), QStringList{});
    }
};

// Every case runs twice: copies written without a name until whole (where the
// system offers it), then under temporary names, as on other file systems.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestShellCopy test;
    int failed = QTest::qExec(&test, argc, argv);
    // Both lines belong together: the second changes how files are copied, the first tells the
    // tests what to expect. Neither is set back, as the process ends after this run.
    g_unnamed = false;
    clip::platform::set_unnamed_files(false);
    // The failures of both runs are added, so the exit code is 0 only if neither had one.
    failed += QTest::qExec(&test, argc, argv);
    return failed;
}
#include "tst_shellcopy.moc"
