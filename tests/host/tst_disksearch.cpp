#include "host/dirwalker.h"
#include "host/disksearch.h"
#include "host/pathmanager.h"
#include "deadfuse.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Runs the calling thread (and the threads it starts) as an unprivileged user
// for file access, so that permissions bite even when the suite runs as root.
struct UnprivilegedFiles {
    bool ok = true;
    UnprivilegedFiles()
    {
        // Without root the permission bits already bind, so nothing is changed and ok stays true.
        if (::geteuid() != 0) return;
        ::setfsuid(65534);
        // setfsuid returns the previous id and reports no error, so the second call shows whether
        // the first took effect: it gives 65534 only when the switch succeeded.
        ok = ::setfsuid(65534) == 65534;
    }
    ~UnprivilegedFiles()
    {
        // setfsuid leaves the effective id alone, so this still recognises a root run after the
        // switch.
        if (::geteuid() == 0) ::setfsuid(0);
    }
};

void make_dirs(const fs::path& p) { fs::create_directories(p); }

// Sub-folder names of a folder in the order the file system lists them.
Strings listing_order(const fs::path& dir)
{
    Strings names;
    // Links are left out because the search neither reports nor enters them. The names stay
    // unsorted, since the expected lists depend on this order.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && !e.is_symlink()) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

class TestDiskSearch : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    fs::path base;
    int n = 0;

    // A fresh folder for one test, with its own working directory.
    fs::path fresh()
    {
        // The counter rises before use, so the folders are case1, case2 and so on, and no test
        // sees the tree or config.ini of another.
        const fs::path d = base / ("case" + std::to_string(++n));
        make_dirs(d / "work");
        return d;
    }

    // Collects the statuses of one search. The callback from fn() keeps a pointer to this object,
    // so it must outlive the search and stay in place.
    struct Run {
        Strings statuses;
        // Guards statuses during the search; the tests read the vector without it once auto_search
        // has returned.
        std::mutex m;
        std::function<void(const std::string&)> fn()
        {
            return [this](const std::string& s) {
                std::lock_guard l(m);
                statuses.push_back(s);
            };
        }
    };

private slots:
    // Qt Test runs this slot before the others and skips them when it fails, so no test works on
    // an unset base.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        base = fs::path(tmp.path().toStdString());
    }

    // The rows show the rule by its edges: prefix, folder and three dots are cut to 50 characters,
    // then three more dots follow, so a text has at most 53.
    void status_text_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        // The fixed part "已查找1个文件，正在检查" is 12 characters.
        QTest::newRow("short ends in six dots") << quint64(12) << "/tmp/abc" << "已查找12个文件，正在检查/tmp/abc......";
        // 12 + 1 + 34 = 47 characters, and three dots fill them up to 50, so nothing is cut and
        // six dots show.
        QTest::newRow("exactly fifty") << quint64(1) << "/" + QString(34, 'a')
                                       << "已查找1个文件，正在检查/" + QString(34, 'a') + "......";
        // 48 characters and three dots make 51; the cut drops one dot, and the three added after
        // it give five.
        QTest::newRow("one over is cut") << quint64(1) << "/" + QString(35, 'a')
                                         << "已查找1个文件，正在检查/" + QString(35, 'a') + ".....";
        // The cut at 50 leaves the slash and 37 letters after the 12 fixed characters, with only
        // the three closing dots.
        QTest::newRow("long cut to fifty") << quint64(1) << "/" + QString(100, 'a')
                                           << "已查找1个文件，正在检查/" + QString(37, 'a') + "...";
        // Twelve repeats give 12 + 36 = 48 characters, so the cut falls inside the thirteenth,
        // after its slash and first character.
        QTest::newRow("chinese cut by characters") << quint64(1) << QString("/草稿").repeated(30)
                                                   << "已查找1个文件，正在检查" + QString("/草稿").repeated(12) + "/草...";
        // An emoji takes four bytes in UTF-8 and two QChar units, yet counts as one character: 12
        // + 19 * 2 = 50.
        QTest::newRow("four-byte characters") << quint64(7) << QString("/😀").repeated(40)
                                              << "已查找7个文件，正在检查" + QString("/😀").repeated(19) + "...";
        QTest::newRow("large count") << quint64(1234567) << "/x" << "已查找1234567个文件，正在检查/x......";
    }

    void status_text()
    {
        QFETCH(quint64, count);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        const std::string got = clip::search_status_text(count, folder.toStdString());
        QCOMPARE(QString::fromStdString(got), expected);
    }

    void status_text_never_splits_a_sequence()
    {
        // A name that is not valid UTF-8 still counts one character per stray byte.
        std::string folder = "/" + std::string(30, 'a') + "\xff\xfe" + "汉字汉字汉字";
        // The 12 fixed characters, the slash, 30 letters and two stray bytes make 45, which leaves
        // room for five of the six Chinese characters.
        const std::string got = clip::search_status_text(1, folder);
        const std::string expected = "已查找1个文件，正在检查/" + std::string(30, 'a') + "\xff\xfe" + "汉字汉字汉...";
        // Compared as bytes, because a conversion to QString would replace the stray ones.
        QCOMPARE(got, expected);
    }

    // One tree holds matches of each kind beside near misses. The finds must agree in the store,
    // in config.ini and in a second store read from it.
    void finds_each_kind()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        const fs::path draft1 = root / "Users/u/Documents/MontaviPro Drafts";
        const fs::path draft2 = root / "other/com.quintamo.draft";
        const fs::path cache = root / "AppData/MontaviPro/User Data/Cache";
        const fs::path res1 = root / "AppData/MontaviPro/5.2.0/Resources";
        const fs::path res2 = root / "AppData/MontaviPro/Apps/5.9.0.11632/Resources";
        for (const auto& p : {draft1, draft2, cache, res1, res2}) make_dirs(p);
        // Names that pass the literal test but not the rules, and other noise.
        for (const char* p : {"x/Cache", "x/Resources", "AppData/MontaviPro/v1/Resources", "y/MontaviPro drafts",
                              "AppData/MontaviPro/User Data/Cache2", "z/com.quintamo.draft.bak"})
            make_dirs(root / p);
        testutil::write_file(root / "AppData/MontaviPro/User Data/Cache/file.txt", "x");

        clip::PathManager store(d / "work", (d / "Desktop").string());
        Run run;
        clip::auto_search(store, {root.string()}, run.fn());

        // Lists 0 and 2 get two finds each, whose order follows the file system's listing, so they
        // are compared sorted. List 1 has a single find.
        auto sorted = [](Strings v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        QCOMPARE(sorted(store.list(0)), sorted({draft1.string(), draft2.string()}));
        QCOMPARE(store.list(1), Strings{cache.string()});
        QCOMPARE(sorted(store.list(2)), sorted({res1.string(), res2.string()}));

        // Saved, and the last status says the search is done.
        QVERIFY(!run.statuses.empty());
        QCOMPARE(run.statuses.back(), std::string("自动查找完毕"));
        // The root is the first folder visited: count 1.
        QCOMPARE(run.statuses.front(), clip::search_status_text(1, root.string()));
        // The bound leaves out the last status, which is the closing message checked above.
        for (std::size_t i = 0; i + 1 < run.statuses.size(); ++i)
            QVERIFY2(run.statuses[i].rfind("已查找", 0) == 0, run.statuses[i].c_str());
        const std::string ini = testutil::read_file(d / "work/config.ini");
        QVERIFY(ini.find("cache_path = " + cache.string() + "\n") != std::string::npos);
        // Opened on the same work folder, so it sees what was saved. The lists are compared
        // unsorted here, because the order must survive as well.
        clip::PathManager reread(d / "work", (d / "Desktop").string());
        QCOMPARE(reread.list(0), store.list(0));
        QCOMPARE(reread.list(2), store.list(2));
    }

    void later_find_stands_first()
    {
        // 300 siblings (indexes past one byte of the order key), a Draft root
        // two levels inside each: list 0 is the reverse of a top-down walk.
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        for (int i = 0; i < 300; ++i) make_dirs(root / ("d" + std::to_string(i)) / "inner/MontaviPro Drafts");
        // A nested one is met right after its parent.
        make_dirs(root / "d7/inner/MontaviPro Drafts/deeper/com.quintamo.draft");

        // Built from the real listing order, since the file system need not return d0 to d299 in
        // sequence. After the reversal the nested folder of d7 stands before its parent.
        Strings expected;
        for (const auto& name : listing_order(root)) {
            expected.push_back((root / name / "inner/MontaviPro Drafts").string());
            if (name == "d7") expected.push_back((root / name / "inner/MontaviPro Drafts/deeper/com.quintamo.draft").string());
        }
        std::reverse(expected.begin(), expected.end());

        clip::PathManager store(d / "work", (d / "Desktop").string());
        clip::auto_search(store, {root.string()}, {});
        QCOMPARE(store.list(0), expected);
    }

    // Finds of a later root go in front of those of an earlier one, whatever their depth: b's
    // draft folder, one level down, precedes a's, four levels down.
    void later_root_stands_first()
    {
        const fs::path d = fresh();
        const fs::path a = d / "a", b = d / "b";
        make_dirs(a / "deep/deeper/deepest/MontaviPro Drafts");
        make_dirs(b / "MontaviPro Drafts");
        make_dirs(a / "x/MontaviPro/User Data/Cache");
        make_dirs(b / "y/MontaviPro/User Data/Cache");

        clip::PathManager store(d / "work", (d / "Desktop").string());
        clip::auto_search(store, {a.string(), b.string()}, {});
        QCOMPARE(store.list(0), (Strings{(b / "MontaviPro Drafts").string(), (a / "deep/deeper/deepest/MontaviPro Drafts").string()}));
        QCOMPARE(store.list(1), (Strings{(b / "y/MontaviPro/User Data/Cache").string(), (a / "x/MontaviPro/User Data/Cache").string()}));

        // A root that is itself a match is found; one that does not exist is passed over.
        clip::PathManager again(d / "work", (d / "Desktop").string());
        const std::string deepest = (a / "deep/deeper/deepest/MontaviPro Drafts").string();
        clip::auto_search(again, {deepest, (d / "missing").string()}, {});
        // The store again starts from the lists saved by the first search, b's folder before a's.
        // Meeting a's folder once more moves it to the front instead of adding it twice, hence two
        // entries.
        QCOMPARE(again.list(0), (Strings{deepest, (b / "MontaviPro Drafts").string()}));
    }

    // The found folder starts in the middle of the stored list. It must move to index 0 and leave
    // no copy behind, while the two entries this search does not meet stay and keep their relative
    // order.
    void known_folder_moves_to_front_once()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        const fs::path draft = root / "MontaviPro Drafts";
        make_dirs(draft);
        clip::PathManager store(d / "work", (d / "Desktop").string());
        store.set_list(0, {"/old/MontaviPro Drafts", draft.string(), "/older/com.quintamo.draft"});
        clip::auto_search(store, {root.string()}, {});
        QCOMPARE(store.list(0), (Strings{draft.string(), "/old/MontaviPro Drafts", "/older/com.quintamo.draft"}));
    }

    // Finds put in front of a long history visit a bounded number of entries
    // each (a list rebuilt per find visits the whole history every time).
    void many_finds_and_a_long_history_in_linear_steps()
    {
        constexpr std::size_t history_size = 100000, finds = 2000;
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        for (std::size_t i = 0; i < finds; ++i) make_dirs(root / ("d" + std::to_string(i)) / "MontaviPro Drafts");
        Strings history;
        for (std::size_t i = 0; i < history_size; ++i) history.push_back("/old/" + std::to_string(i) + "/MontaviPro Drafts");
        history.push_back((root / "d7/MontaviPro Drafts").string());  // found again: moves to the front

        clip::PathManager store(d / "work", (d / "Desktop").string());
        store.set_list(0, history);
        const std::uint64_t before = store.list_steps(0);
        clip::SearchFinds found;
        clip::auto_search(store, {root.string()}, {}, nullptr, &found);
        const std::uint64_t steps = store.list_steps(0) - before;
        QVERIFY2(steps <= 10 * (history_size + finds), std::to_string(steps).c_str());

        QCOMPARE(found[0].size(), finds);
        const Strings l = store.list(0);
        QCOMPARE(l.size(), history_size + finds);
        Strings front(l.begin(), l.begin() + finds);
        Strings expected = found[0];
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(front, expected);
        QCOMPARE(l[finds], history.front());
        QCOMPARE(l.back(), history[history_size - 1]);
    }

    void links_are_not_followed()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk", outside = d / "outside";
        make_dirs(outside / "MontaviPro Drafts");
        make_dirs(outside / "MontaviPro/User Data/Cache");
        make_dirs(root / "real");
        // Following this link would add a draft and a cache folder from outside the root.
        fs::create_directory_symlink(outside, root / "real/link");
        // The link's own name matches, yet it must not be reported.
        fs::create_directory_symlink(outside / "MontaviPro Drafts", root / "MontaviPro Drafts");
        // This link points back up, so a walk that followed it would keep meeting the same
        // folders.
        fs::create_directory_symlink(root, root / "real/loop");

        clip::PathManager store(d / "work", (d / "Desktop").string());
        Run run;
        clip::auto_search(store, {root.string()}, run.fn());
        QCOMPARE(store.list(0), Strings{});
        QCOMPARE(store.list(1), Strings{});
        QCOMPARE(run.statuses.back(), std::string("自动查找完毕"));
    }

    void unreadable_folder_is_passed_over()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        make_dirs(root / "locked/MontaviPro Drafts");
        make_dirs(root / "open/MontaviPro Drafts");
        make_dirs(root / "shut/MontaviPro Drafts");
        // The fixture must be reachable for the unprivileged user, the locked folder not.
        for (const auto& p : fs::recursive_directory_iterator(d)) fs::permissions(p.path(), fs::perms::all);
        // The iterator yields what lies below d but not d itself, and the temporary directory is
        // created for its owner alone, so both are opened separately.
        fs::permissions(d, fs::perms::all);
        fs::permissions(base, fs::perms::all);
        // Must come after the loop, which would open the folder again.
        fs::permissions(root / "locked", fs::perms::none);
        // No sub-folder below it, yet it cannot be listed either.
        fs::permissions(root / "shut/MontaviPro Drafts", fs::perms::none);

        clip::PathManager store(d / "work", (d / "Desktop").string());
        Run run;
        {
            // Limited to this block so that the permissions are put back with the original rights.
            // The save inside auto_search also runs as the unprivileged user, so the work folder
            // has to be writable for it.
            UnprivilegedFiles as_user;
            if (!as_user.ok) QSKIP("cannot drop file access rights");
            clip::auto_search(store, {root.string()}, run.fn());
        }
        // Given back so that the temporary directory can be removed at the end.
        fs::permissions(root / "locked", fs::perms::owner_all);
        fs::permissions(root / "shut/MontaviPro Drafts", fs::perms::owner_all);
        // The folder below shut has a matching name but is left out because it cannot be listed;
        // the one below locked is not reached.
        QCOMPARE(store.list(0), Strings{(root / "open/MontaviPro Drafts").string()});
        QCOMPARE(run.statuses.back(), std::string("自动查找完毕"));
        QVERIFY(testutil::read_file(d / "work/config.ini").find((root / "open/MontaviPro Drafts").string()) !=
                std::string::npos);
    }

    // "自动查找完毕" says the finds are saved: the file holds them when it comes,
    // and a save that fails never shows it.
    void done_text_comes_after_the_save()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        make_dirs(root / "MontaviPro Drafts");
        clip::PathManager store(d / "work", (d / "Desktop").string());
        std::string ini_at_done;
        Strings statuses;
        const auto fn = [&](const std::string& s) {
            statuses.push_back(s);
            if (s == "自动查找完毕") ini_at_done = testutil::read_file(d / "work/config.ini");
        };
        clip::auto_search(store, {root.string()}, fn);
        QCOMPARE(statuses.back(), std::string("自动查找完毕"));
        QVERIFY2(ini_at_done.find((root / "MontaviPro Drafts").string()) != std::string::npos, ini_at_done.c_str());

        // A file that cannot be parsed is never written over: the save fails.
        testutil::write_file(d / "work/config.ini", "no section, no key\n");
        QVERIFY_THROWS_EXCEPTION(clip::ConfigError, store.reload_settings());
        statuses.clear();
        QVERIFY_THROWS_EXCEPTION(clip::ConfigError, clip::auto_search(store, {root.string()}, fn));
        QVERIFY(std::find(statuses.begin(), statuses.end(), "自动查找完毕") == statuses.end());
        QCOMPARE(testutil::read_file(d / "work/config.ini"), std::string("no section, no key\n"));
    }

    // The flag is tried in two states, set before the call and set by the first status. In both,
    // config.ini must stay the same byte for byte and the closing message must not appear.
    void stop_returns_without_saving()
    {
        const fs::path d = fresh();
        const fs::path a = d / "a", b = d / "b";
        make_dirs(a / "MontaviPro Drafts");
        make_dirs(b / "com.quintamo.draft");
        clip::PathManager store(d / "work", (d / "Desktop").string());
        // Read after the store is constructed, so that anything the constructor writes belongs to
        // the baseline.
        const std::string before = testutil::read_file(d / "work/config.ini");

        // Stopped before it starts.
        std::atomic<bool> stop{true};
        Run run;
        clip::auto_search(store, {a.string(), b.string()}, run.fn(), &stop);
        QCOMPARE(testutil::read_file(d / "work/config.ini"), before);
        QVERIFY(std::find(run.statuses.begin(), run.statuses.end(), "自动查找完毕") == run.statuses.end());
        QCOMPARE(store.list(0), Strings{});

        // Stopped while walking the first root: the second is never walked.
        stop = false;
        Run run2;
        // Raises the flag from inside the search, at the first status it reports.
        auto fn = [&](const std::string& s) {
            run2.statuses.push_back(s);
            stop = true;
        };
        clip::auto_search(store, {a.string(), b.string()}, fn, &stop);
        QCOMPARE(testutil::read_file(d / "work/config.ini"), before);
        QVERIFY(!run2.statuses.empty());
        QVERIFY(std::find(run2.statuses.begin(), run2.statuses.end(), "自动查找完毕") == run2.statuses.end());
        // Only b's folder is ruled out; whether a's was recorded before the stop is left open.
        const auto l = store.list(0);
        QVERIFY(std::find(l.begin(), l.end(), (b / "com.quintamo.draft").string()) == l.end());
    }

    void walker_counts_and_skips_mounts()
    {
        const fs::path d = fresh();
        const fs::path root = d / "disk";
        make_dirs(root / "a/b/c");
        make_dirs(root / "mnt/MontaviPro Drafts");
        make_dirs(root / "e/MontaviPro Drafts");
        make_dirs(root / "e/empty mount");
        testutil::write_file(root / "a/file", "x");
        fs::create_directory_symlink(root / "a", root / "e/link");
        // root, a, a/b, a/b/c, e, e/MontaviPro Drafts; mnt and e/empty mount are mount points.
        const clip::detail::MountSet mounts(
            {"/", (root / "mnt").string() + "/", (root / "e/empty mount").string(), "/elsewhere"});
        // The set was given mnt with a trailing slash and is asked without one, and the root is
        // asked with one; neither may change the answer. holds_mount looks for mount points below
        // a folder, and a has none.
        QVERIFY(mounts.is_mount((root / "mnt").string()));
        QVERIFY(mounts.holds_mount(root.string() + "/"));
        QVERIFY(!mounts.holds_mount((root / "a").string()));

        // One thread and four must give the same counts and the same find.
        for (unsigned threads : {1u, 4u}) {
            clip::detail::WalkOptions options;
            options.mounts = &mounts;
            options.threads = threads;
            Strings seen;
            std::mutex m;
            // Called once for each visited folder, the root included, whether it matches or not; a
            // non-zero result marks a find. The lock is needed because walker threads may call it
            // at the same time.
            options.match = [&](const std::string& path, std::string_view name) -> unsigned {
                std::lock_guard l(m);
                seen.push_back(path);
                return name == "MontaviPro Drafts" ? 1u : 0u;
            };
            clip::detail::WalkProgress progress;
            // Starts as true so that a walk that leaves it unwritten fails the check.
            bool stopped = true;
            // The root's trailing slash must not turn into a double slash in the paths below it,
            // which the exact path comparisons would catch.
            const auto finds = clip::detail::walk_root(root.string() + "/", options, progress, &stopped);
            QVERIFY(!stopped);
            QCOMPARE(progress.visited.load(), std::uint64_t(6));
            QCOMPARE(seen.size(), std::size_t(6));
            QVERIFY(std::find(seen.begin(), seen.end(), (root / "a/b/c").string()) != seen.end());
            QCOMPARE(finds.size(), std::size_t(1));
            QCOMPARE(finds[0].path, (root / "e/MontaviPro Drafts").string());
        }
    }

    // A folder is read only until its link count says every sub-folder has been
    // seen; one whose listing takes several reads, with sub-folders among many
    // files and a chain below, still gives every folder.
    void walker_lists_every_subfolder_of_long_folders()
    {
        const fs::path root = fresh() / "long";
        make_dirs(root / "chain/a/b/c/d");
        for (int i = 0; i < 3000; ++i) {
            const std::string n = std::to_string(i);
            testutil::write_file(root / ("file with a name long enough to fill the listing " + n), "x");
            // True for 999, 1999 and 2999, so three sub-folders are created at intervals between
            // the files.
            if (i % 1000 == 999) make_dirs(root / ("sub" + n) / "inner");
        }
        testutil::write_file(root / "chain/a/notes.txt", "x");
        for (unsigned threads : {1u, 3u}) {
            clip::detail::WalkOptions options;
            // No match function is set, so the walk has only its count to show.
            options.threads = threads;
            clip::detail::WalkProgress progress;
            bool stopped = true;
            clip::detail::walk_root(root.string(), options, progress, &stopped);
            QVERIFY(!stopped);
            // root, chain, a, b, c, d, and three sub-folders with one inside each
            QCOMPARE(progress.visited.load(), std::uint64_t(12));
        }
    }

    // Folders taken from another thread's queue are listed as well as those a
    // thread finds itself, and the walk leaves the files the program holds
    // open as they were, also when it is stopped with folders still queued.
    void walker_threads_share_a_wide_tree()
    {
        const fs::path d = fresh();
        const fs::path root = d / "wide";
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b) {
                const fs::path mid = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
                make_dirs(mid / "c/d");
                make_dirs(mid / "e");
                testutil::write_file(mid / "c/notes.txt", "x");
            }
        make_dirs(root / "a7/b3/c/d/MontaviPro Drafts");
        const fs::path held = d / "held.txt";
        testutil::write_file(held, "held");
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        struct stat before {};
        QCOMPARE(::fstat(fd, &before), 0);
        const auto open_files = [] {
            std::error_code ec;
            return std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator());
        };
        const auto files_before = open_files();

        struct Walked {
            Strings seen;
            std::uint64_t visited = 0;
            Strings finds;
            bool stopped = true;
        };
        const auto walk = [&](unsigned threads, std::uint64_t stop_after) {
            std::atomic<bool> stop{false};
            std::atomic<std::uint64_t> matched{0};
            std::mutex m;
            Strings seen;
            clip::detail::WalkOptions options;
            options.threads = threads;
            options.stop = &stop;
            options.match = [&](const std::string& path, std::string_view name) -> unsigned {
                if (stop_after && matched.fetch_add(1) + 1 >= stop_after) stop = true;
                std::lock_guard l(m);
                seen.push_back(path);
                return name == "MontaviPro Drafts" ? 1u : 0u;
            };
            clip::detail::WalkProgress progress;
            Walked w;
            for (const auto& f : clip::detail::walk_root(root.string(), options, progress, &w.stopped))
                w.finds.push_back(f.path);
            w.visited = progress.visited.load();
            std::sort(seen.begin(), seen.end());
            w.seen = std::move(seen);
            return w;
        };
        const Walked one = walk(1, 0);
        QVERIFY(!one.stopped);
        // root, 12 a, 144 b, and below each b: c, c/d, e; one more below a7/b3/c/d
        QCOMPARE(one.seen.size(), std::size_t(1 + 12 + 144 * 4 + 1));
        QCOMPARE(one.visited, std::uint64_t(one.seen.size()));
        QCOMPARE(one.finds, Strings{(root / "a7/b3/c/d/MontaviPro Drafts").string()});
        for (int round = 0; round < 3; ++round) {
            const Walked all = walk(6, 0);
            QVERIFY(!all.stopped);
            QCOMPARE(all.seen, one.seen);
            QCOMPARE(all.visited, one.visited);
            QCOMPARE(all.finds, one.finds);
            QVERIFY(walk(6, 40).stopped);
        }

        struct stat after {};
        QCOMPARE(::fstat(fd, &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        char text[8] = {};
        QCOMPARE(::pread(fd, text, sizeof text, 0), ssize_t(4));
        QCOMPARE(std::string(text), std::string("held"));
        ::close(fd);
        QCOMPARE(open_files() + 1, files_before);
    }

    // A folder whose file system stops answering (here a FUSE server that
    // takes the request and never replies) is given up after the bound and
    // named; the walk goes on with the rest, also with one thread, whose place
    // a new one takes.
    void walk_gives_up_a_folder_that_does_not_answer_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("one thread") << 1u;
        QTest::newRow("four threads") << 4u;
    }

    void walk_gives_up_a_folder_that_does_not_answer()
    {
        QFETCH(unsigned, threads);
        const fs::path mnt = fresh() / "mnt";
        make_dirs(mnt);
        testutil::DeadFuse fuse(mnt.string());
        if (!fuse.ok()) QSKIP(fuse.why().c_str());

        clip::detail::WalkOptions options;
        options.threads = threads;
        options.stuck_after_ms = 2000;  // far above any answer from a live server
        Strings given_up;
        options.on_given_up = [&](const std::string& folder) { given_up.push_back(folder); };
        options.match = [](const std::string&, std::string_view name) -> unsigned { return name == "MontaviPro Drafts"; };
        clip::detail::WalkProgress progress;
        bool stopped = true;
        const auto finds = clip::detail::walk_root(mnt.string(), options, progress, &stopped);
        QVERIFY(!stopped);
        QCOMPARE(given_up, Strings{(mnt / "stuck").string()});
        QCOMPARE(finds.size(), std::size_t(1));
        QCOMPARE(finds[0].path, (mnt / "good/MontaviPro Drafts").string());
        QVERIFY(fuse.wait_held(1));
    }

    // Stopping ends the walk at once, though a thread is held in the system
    // (and would be for good): nothing waits for it. Without that the walk
    // never returns, and the suite runs into its time limit.
    void stop_ends_a_walk_held_by_a_folder()
    {
        const fs::path mnt = fresh() / "mnt";
        make_dirs(mnt);
        testutil::DeadFuse fuse(mnt.string());
        if (!fuse.ok()) QSKIP(fuse.why().c_str());
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            fuse.wait_held(1);
            stop = true;
        });
        clip::detail::WalkOptions options;
        options.threads = 1;
        options.stop = &stop;
        options.stuck_after_ms = 3600 * 1000;  // only the stop can end it
        Strings given_up;
        options.on_given_up = [&](const std::string& folder) { given_up.push_back(folder); };
        clip::detail::WalkProgress progress;
        bool stopped = false;
        clip::detail::walk_root(mnt.string(), options, progress, &stopped);
        stopper.join();
        QVERIFY(stopped);
        QVERIFY(given_up.empty());
    }

    void mountinfo_parsing()
    {
        const std::string text =
            "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
            "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
            "40 27 8:1 / /media/u/My\\040Disk rw - vfat /dev/sdb1 rw\n"
            "41 27 8:2 / /mnt/back\\134slash rw - ext4 /dev/sdb2 rw\n"
            "\n"
            "garbage\n";
        // The mount point is the fifth field, where octal \040 stands for a space and \134 for a
        // backslash. The order of the lines is kept, and the blank and the malformed line add
        // nothing.
        QCOMPARE(clip::detail::parse_mountinfo(text),
                 (Strings{"/proc", "/", "/media/u/My Disk", "/mnt/back\\slash"}));
        // Reads the mounts of the running system, where the root mount is the one entry the test
        // relies on.
        const auto live = clip::detail::read_mount_points();
        QVERIFY(std::find(live.begin(), live.end(), "/") != live.end());
    }
};

QTEST_GUILESS_MAIN(TestDiskSearch)
#include "tst_disksearch.moc"
