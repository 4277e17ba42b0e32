/*
 * Tests a folder of .lnk shortcuts that is rebuilt from the draft folders directly below a list of
 * roots, and the display names of draft groups. The rebuild tests lay out roots on disk, call
 * rebuild_shortcuts and read the result back through shortcuts(), so that one map comparison
 * catches missing, extra and misdirected entries. A root or draft that cannot be used is passed
 * over, while a shortcut folder that cannot be prepared throws. The cases share one temporary
 * directory and keep apart by using different names below base().
 */
#include "host/drafts.h"
#include "host/shortcutfile.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every file in the shortcut folder with the target it resolves to.
std::map<std::string, std::string> shortcuts(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = clip::read_shortcut(e.path());
    return m;
}

}  // namespace

class TestDrafts : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    fs::path base() const { return fs::path(tmp.path().toStdString()); }

private slots:
    void names_and_lookup()
    {
        QVERIFY(clip::names2name({}).empty());
        const std::vector<clip::DraftGroup> groups{{"R/a"}, {"R/b", "S/a"}, {"D:\\Drafts\\b", "D:\\Drafts\\a"},
                                                   {"T\\a"}};
        // Each path gives its last part, split at either kind of slash, and the parts are joined
        // by commas in their given order. The second and third group thus both read "b,a" although
        // their paths differ.
        QCOMPARE(clip::names2name(groups), (std::vector<std::string>{"a", "b,a", "b,a", "a"}));
        QCOMPARE(clip::display_name({"/x/旅行", "/y/第一天"}), std::string("旅行,第一天"));
        // Display names are not unique: the first group in list order wins.
        QCOMPARE(clip::find_group(groups, "b,a"), &groups[1]);
        // The first and the last group both read "a". Addresses are compared because equal names
        // could not tell which group was returned.
        QCOMPARE(clip::find_group(groups, "a"), &groups[0]);
        QCOMPARE(clip::find_group(groups, "c"), nullptr);
        QCOMPARE(clip::find_group(groups, ""), nullptr);
    }

    // r2 and r3 end in the same folder name, and r1 holds a real draft named like the suffixed
    // form of r2's "a", so the plain suffix is already taken.
    void rebuild()
    {
        const fs::path r1 = base() / "rebuild/root one", r2 = base() / "rebuild/草稿根", r3 = base() / "rebuild/more/草稿根";
        for (const auto& d : {r1 / "a", r1 / "only1", r1 / "a (草稿根)", r2 / "a", r2 / "旅行 第一天", r2 / "x,y", r3 / "a",
                              r3 / "only1"})
            fs::create_directories(d);
        // Only this draft has any content; the others are empty folders and still get shortcuts.
        testutil::write_file(r1 / "a/draft_content.json", "{}");
        testutil::write_file(r1 / "notes.txt", "a file, not a draft");
        testutil::write_file(r2 / "b", "another file");
        const fs::path preview = base() / "rebuild/work/draft-preview";
        // This file and the nested folders must be gone afterwards, since the comparison allows no
        // other entry.
        testutil::write_file(preview / "stale.lnk", "hand-put");
        fs::create_directories(preview / "sub/deeper");

        const std::string missing = (base() / "rebuild/gone").string();
        // r1 is listed twice but must not yield its drafts again. The missing root and the plain
        // files inside the roots do not count as skipped.
        const auto skipped = clip::rebuild_shortcuts(preview, {r1.string(), missing, r2.string(), r1.string(), r3.string()});
        QVERIFY(skipped.empty());

        // Every draft can be chosen: the root in use keeps the plain name, drafts of
        // that name in later roots get their root's name, numbered when it is taken.
        const std::map<std::string, std::string> expected{
            {"a.lnk", r1.string() + "/a"},
            {"a (草稿根).lnk", r1.string() + "/a (草稿根)"},
            {"a (草稿根 2).lnk", r2.string() + "/a"},
            {"a (草稿根 3).lnk", r3.string() + "/a"},
            {"only1.lnk", r1.string() + "/only1"},
            {"only1 (草稿根).lnk", r3.string() + "/only1"},
            {"旅行 第一天.lnk", r2.string() + "/旅行 第一天"},
            {"x,y.lnk", r2.string() + "/x,y"},
        };
        // r2's "a" finds both "a" and "a (草稿根)" taken and gets number 2; r3's "a" finds 2 taken as
        // well and gets 3. r3's "only1" needs no number because its first suffix is free.
        QCOMPARE(shortcuts(preview), expected);

        // The target is the root as stored, "/" and the name, even when the root ends with "/".
        clip::rebuild_shortcuts(preview, {r1.string() + "/"});
        QCOMPARE(shortcuts(preview).at("a.lnk"), r1.string() + "//a");
        // No roots: an empty folder.
        clip::rebuild_shortcuts(preview, {});
        QVERIFY(fs::is_directory(preview));
        QVERIFY(fs::is_empty(preview));
    }

    void rebuild_creates_missing_folder_and_replaces_a_file()
    {
        const fs::path root = base() / "mk/root";
        fs::create_directories(root / "d");
        // The parent folder work does not exist either, so it has to be created along the way.
        const fs::path preview = base() / "mk/work/draft-preview";
        clip::rebuild_shortcuts(preview, {root.string()});
        QCOMPARE(shortcuts(preview).size(), std::size_t(1));
        fs::remove_all(preview);
        // A plain file now stands where the folder belongs and must give way to it.
        testutil::write_file(preview, "a file in the way");
        clip::rebuild_shortcuts(preview, {root.string()});
        QCOMPARE(shortcuts(preview).at("d.lnk"), root.string() + "/d");
    }

    void rebuild_skips_only_the_entry_that_cannot_get_a_shortcut()
    {
        const fs::path root = base() / "long/root";
        // With the extension the name has 257 bytes, over the usual limit of 255 for one file
        // name.
        const std::string long_name(253, 'n');  // fits as a folder, not with ".lnk"
        fs::create_directories(root / long_name);
        fs::create_directories(root / "ok");
        const fs::path preview = base() / "long/draft-preview";
        const auto skipped = clip::rebuild_shortcuts(preview, {root.string()});
        QCOMPARE(skipped.size(), std::size_t(1));
        QVERIFY(skipped[0].find(long_name) != std::string::npos);
        QCOMPARE(shortcuts(preview), (std::map<std::string, std::string>{{"ok.lnk", root.string() + "/ok"}}));
    }

    void rebuild_fails_as_a_whole_when_the_folder_cannot_be_made()
    {
        // A file where a parent folder should be: nothing can be made, not even by root.
        testutil::write_file(base() / "blocker", "x");
        // No roots are given, so the exception can only come from preparing the folder itself.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, clip::rebuild_shortcuts(base() / "blocker/draft-preview", {}));

        // Root ignores the permission bits used below, but the blocked parent above has been
        // tested by then.
        if (geteuid() == 0) QSKIP("permissions do not bind root");
        const fs::path locked = base() / "locked";
        fs::create_directories(locked / "draft-preview");
        testutil::write_file(locked / "draft-preview/old.lnk", "x");
        // Without write permission old.lnk can be listed but not deleted, so the folder cannot be
        // emptied.
        fs::permissions(locked / "draft-preview", fs::perms::owner_read | fs::perms::owner_exec);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, clip::rebuild_shortcuts(locked / "draft-preview", {}));
        // Given back so that the temporary directory can be removed at the end.
        fs::permissions(locked / "draft-preview", fs::perms::owner_all);

        // Here it is the parent that refuses the new folder.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, clip::rebuild_shortcuts(locked / "new-preview", {}));
        fs::permissions(locked, fs::perms::owner_all);
    }

    void unlistable_roots_contribute_nothing()
    {
        const fs::path open = base() / "unread/open", closed = base() / "unread/closed";
        fs::create_directories(open / "seen");
        fs::create_directories(closed / "hidden");
        testutil::write_file(base() / "unread/a file", "x");
        // Root can list a folder whatever its mode, so the closed root takes part only when
        // permissions bind.
        const bool perms_bind = geteuid() != 0;
        if (perms_bind) fs::permissions(closed, fs::perms::none);
        const fs::path preview = base() / "unread/draft-preview";
        clip::rebuild_shortcuts(preview, {(base() / "unread/a file").string(), perms_bind ? closed.string() : "",
                                          open.string(), ""});
        if (perms_bind) fs::permissions(closed, fs::perms::owner_all);
        // The plain file given as a root and the closed root come before the readable one, so this
        // also shows that they do not end the run early.
        QCOMPARE(shortcuts(preview), (std::map<std::string, std::string>{{"seen.lnk", open.string() + "/seen"}}));
    }
};

QTEST_GUILESS_MAIN(TestDrafts)
#include "tst_drafts.moc"
