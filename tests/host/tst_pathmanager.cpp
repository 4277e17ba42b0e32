/*
 * Checks the store that keeps five path lists and the settings sections of config.ini, mostly by
 * comparing what it holds in memory with the exact bytes on disk. A test takes an empty working
 * folder from fresh(), opens a PathManager there, changes lists or settings, saves, and then reads
 * the file back or opens a second store on it. Changes to lists stay in memory until write_path,
 * while a load can replace them with what the file says. Several tests also look at the folder's
 * entries, so a temporary file left beside config.ini fails them. The later tests cover failures:
 * after an error the old file must stand as it was.
 */
#include "core/fileerror.h"
#include "host/pathmanager.h"
#include "core/platform.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace fs = std::filesystem;
using clip::ConfigError;
using clip::PathManager;
using Lists = std::vector<std::vector<std::string>>;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Lists)

namespace {

// Three section headers, each followed by a blank line, and no keys: a load of this file finds no
// draft_path and so returns false.
const std::string kCreated = "[paths]\n\n[unpack_setting]\n\n[pack_setting]\n\n";

// Entries of a folder other than the ones named: temporary files left behind show here.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so they are sorted to compare equal with a
    // literal list.
    std::sort(out.begin(), out.end());
    return out;
}

Lists all_lists(const PathManager& p)
{
    // The position in the result is the list index, in the order of path_names(): 0 draft_path, 1
    // cache_path, 2 equip_path, 3 meta_path, 4 meta_path_simp.
    Lists out;
    for (int i = 0; i < 5; ++i) out.push_back(p.list(i));
    return out;
}

}  // namespace

// One object serves all the tests, and a test with a _data slot runs once for each row. The tests
// share tmp_ and the counter, but each call of fresh() gives a folder of its own.
class TestPathManager : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // Counted up before use, so the folders are w1, w2 and so on; a row of a data-driven test gets
    // a new number too.
    int n_ = 0;
    fs::path fresh()  // an empty working directory per test
    {
        fs::path d = fs::path(tmp_.path().toStdString()) / ("w" + std::to_string(++n_));
        fs::create_directories(d);
        return d;
    }

private slots:
    void missing_file_is_created_with_six_lines();
    void start_up_store();
    void load_data();
    void load();
    void save_layout_and_round_trip();
    void file_without_paths_section();
    void reload_merges_and_keeps_memory_only_keys();
    void ensure_section_writes_once();
    void list_operations();
    void list_operations_match_a_plain_list();
    void long_history_changes_in_linear_steps();
    void default_media_folder_made_once();
    void desktop_folder();
    void unreadable_or_unparsable_file_is_never_overwritten_data();
    void unreadable_or_unparsable_file_is_never_overwritten();
    void key_line_before_first_section_is_ignored();
    void unwritable_folder_gives_config_error();
    void oversized_file_is_refused_untouched();
    void failed_write_keeps_old_file();
    void concurrent_changes_always_leave_a_parsable_file();
    void collect_draft_rebuilds_from_the_saved_roots();
};

void TestPathManager::missing_file_is_created_with_six_lines()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    QCOMPARE(testutil::read_file(w / "config.ini"), kCreated);
    // Lists(5) is five empty lists, not one list of five entries.
    QCOMPARE(all_lists(p), Lists(5));
    // The start-up attaches four more times: the file is found and nothing changes.
    for (int i = 0; i < 4; ++i) QCOMPARE(p.read_path(), false);
    QCOMPARE(testutil::read_file(w / "config.ini"), kCreated);
    QCOMPARE(p.sections(), (std::vector<std::string>{"paths", "unpack_setting", "pack_setting"}));
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});
}

void TestPathManager::start_up_store()
{
    const fs::path w = fresh();
    auto fresh_store = clip::open_store(w, "/desk");
    QCOMPARE(testutil::read_file(w / "config.ini"), kCreated);
    QCOMPARE(fresh_store->desktop(), std::string("/desk"));

    const std::string file = "[paths]\ndraft_path = /a,/b\ncache_path = c\nequip_path = r\nmeta_path_simp = s\n\n";
    testutil::write_file(w / "config.ini", file);
    auto store = clip::open_store(w, "/desk");
    // The value "/a,/b" becomes two entries. List 4 stays empty although the file has
    // meta_path_simp: a load does not take that key.
    QCOMPARE(all_lists(*store), (Lists{{"/a", "/b"}, {"c"}, {"r"}, {}, {}}));
    QCOMPARE(testutil::read_file(w / "config.ini"), file);

    // These two bytes are not valid UTF-8, so opening has to fail instead of starting with empty
    // lists that a later save would put over the file.
    testutil::write_file(w / "config.ini", std::string("\xff\xfe"));
    QVERIFY_THROWS_EXCEPTION(ConfigError, clip::open_store(w, "/desk"));
}

void TestPathManager::load_data()
{
    QTest::addColumn<std::string>("file");
    QTest::addColumn<bool>("result");
    // Lists load in the order 0 to 3. The first of lists 0 to 2 that is missing or empty ends the
    // load with false, and the lists from there on keep their old values, while those already read
    // stay replaced.
    QTest::addColumn<Lists>("lists");  // before the load each list i holds {"old<i>"}

    const std::vector<std::string> o0{"old0"}, o1{"old1"}, o2{"old2"}, o3{"old3"}, o4{"old4"};
    QTest::newRow("complete without meta_path")
        << std::string("[paths]\ndraft_path = D:\\a,E:\\b\ncache_path = C:\\c\nequip_path = C:\\r\n") << true
        << Lists{{"D:\\a", "E:\\b"}, {"C:\\c"}, {"C:\\r"}, o3, o4};
    // List 4 keeps "old4" even with meta_path_simp in the file.
    QTest::newRow("complete with meta_path and meta_path_simp")
        << std::string("[paths]\ndraft_path = a\ncache_path = c\nequip_path = r\nmeta_path = /m1,/m2\nmeta_path_simp = s\n")
        << true << Lists{{"a"}, {"c"}, {"r"}, {"/m1", "/m2"}, o4};
    // meta_path is optional: left empty, it keeps list 3 as it was and the result is still true.
    QTest::newRow("empty meta_path")
        << std::string("[paths]\ndraft_path = a\ncache_path = c\nequip_path = r\nmeta_path = \n") << true
        << Lists{{"a"}, {"c"}, {"r"}, o3, o4};
    // equip_path and meta_path have values here, but the load has stopped at cache_path before it
    // gets to them, so lists 2 and 3 stay old.
    QTest::newRow("empty cache_path")
        << std::string("[paths]\ndraft_path = a\ncache_path = \nequip_path = r\nmeta_path = m\n") << false
        << Lists{{"a"}, o1, o2, o3, o4};
    QTest::newRow("missing equip_path")
        << std::string("[paths]\ndraft_path = a\ncache_path = c\nmeta_path = m\n") << false
        << Lists{{"a"}, {"c"}, o2, o3, o4};
    QTest::newRow("empty draft_path")
        << std::string("[paths]\ndraft_path = \ncache_path = c\nequip_path = r\n") << false << Lists{o0, o1, o2, o3, o4};
    // Key names match in any case, ":" separates key and value as "=" does, and the carriage
    // return does not end up in the value.
    QTest::newRow("upper-case keys, crlf")
        << std::string("[paths]\r\nDRAFT_PATH = a\r\nCache_Path=c\r\nequip_PATH : r\r\n") << true
        << Lists{{"a"}, {"c"}, {"r"}, o3, o4};
    // The first comma is followed by "y" and belongs to the folder name; the second is followed by
    // a drive and starts a new path. So "D:\x,y,E:\z" gives two entries, not three. Percent signs
    // are plain text and are not expanded.
    QTest::newRow("comma and percent")
        << std::string("[paths]\ndraft_path = D:\\x,y,E:\\z\ncache_path = %LOCALAPPDATA%\\c\nequip_path = 100%\\r\n") << true
        << Lists{{"D:\\x,y", "E:\\z"}, {"%LOCALAPPDATA%\\c"}, {"100%\\r"}, o3, o4};
    QTest::newRow("paths section elsewhere")
        << std::string("[pack_setting]\nis_zip = True\n[paths]\ndraft_path = a\ncache_path = c\nequip_path = r\n") << true
        << Lists{{"a"}, {"c"}, {"r"}, o3, o4};
}

void TestPathManager::load()
{
    QFETCH(std::string, file);
    QFETCH(bool, result);
    QFETCH(Lists, lists);
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    // With a known old value in each list, a list the load left alone can be told from one it
    // emptied. The values are in memory only, so the file written next does not contain them.
    for (int i = 0; i < 5; ++i) p.set_list(i, {"old" + std::to_string(i)});
    testutil::write_file(w / "config.ini", file);
    QCOMPARE(p.read_path(), result);
    QCOMPARE(all_lists(p), lists);
    // A load never writes.
    QCOMPARE(testutil::read_file(w / "config.ini"), file);
    // A second load of the same file changes nothing.
    QCOMPARE(p.read_path(), result);
    QCOMPARE(all_lists(p), lists);
}

void TestPathManager::save_layout_and_round_trip()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    p.set_list(0, {"D:\\剪辑\\MontaviPro Drafts", "D:/Shoot, day 1"});
    p.set_list(1, {"%TEMP%\\Cache"});
    // An empty list is still saved, as a key with nothing after "= ". On the next load that counts
    // as an empty equip_path and stops it.
    p.set_list(2, {});
    p.set_list(3, {"C:\\m\\a.mp4", "C:\\m\\b.mp3"});
    p.set_list(4, {"C:\\m"});
    p.set("pack_setting", "is_zip", "True");
    p.write_path();
    const std::string expected = "[paths]\n"
                                 "draft_path = D:\\剪辑\\MontaviPro Drafts,D:/Shoot, day 1\n"
                                 "cache_path = %TEMP%\\Cache\n"
                                 "equip_path = \n"
                                 "meta_path = C:\\m\\a.mp4,C:\\m\\b.mp3\n"
                                 "meta_path_simp = C:\\m\n"
                                 "\n"
                                 "[unpack_setting]\n"
                                 "\n"
                                 "[pack_setting]\n"
                                 "is_zip = True\n"
                                 "\n";
    QCOMPARE(testutil::read_file(w / "config.ini"), expected);
    p.write_path();
    QCOMPARE(testutil::read_file(w / "config.ini"), expected);  // byte-identical
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});

    // A second store reads it back: the folder holding a comma stays whole,
    // "%" survives, the empty list makes the load false and leaves that list alone.
    PathManager q(w, "/desk");
    QCOMPARE(q.read_path(), false);
    QCOMPARE(q.list(0), (std::vector<std::string>{"D:\\剪辑\\MontaviPro Drafts", "D:/Shoot, day 1"}));
    QCOMPARE(q.list(1), std::vector<std::string>{"%TEMP%\\Cache"});
    QVERIFY(q.list(2).empty());
    QVERIFY(q.list(3).empty());  // the load stopped at list 2
    // Settings come in from the file even though the load of the lists returned false, and the key
    // is found whatever its case.
    QCOMPARE(q.get("pack_setting", "IS_ZIP"), std::optional<std::string>("True"));
}

void TestPathManager::file_without_paths_section()
{
    const fs::path w = fresh();
    const std::string file = "[pack_setting]\nis_only = False\n\n[exvoice_setting]\nis_open = True\n\n";
    testutil::write_file(w / "config.ini", file);
    PathManager p(w, "/desk");
    QCOMPARE(p.read_path(), false);
    // Loading must not add the missing section; it appears when the lists are saved.
    QVERIFY(!p.has_section("paths"));
    QCOMPARE(testutil::read_file(w / "config.ini"), file);
    p.set_list(0, {"a"});
    p.write_path();
    // Sections the store has no lists for are written back unchanged and in their old order, and
    // the new [paths] section goes after them.
    QCOMPARE(testutil::read_file(w / "config.ini"),
             file + "[paths]\ndraft_path = a\ncache_path = \nequip_path = \nmeta_path = \nmeta_path_simp = \n\n");
}

void TestPathManager::reload_merges_and_keeps_memory_only_keys()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    p.set("pack_setting", "is_zip", "True");  // memory only
    p.set("unpack_setting", "is_only", "True");
    testutil::write_file(w / "config.ini",
                         "[paths]\n\n[unpack_setting]\nis_only = False\nis_save = True\n\n[extittle_setting]\nis_srt = True\n\n");
    // The merge goes key by key: is_only is in both places and takes the file's "False", is_save
    // is new, and is_zip, which the file lacks, keeps its value from memory.
    p.reload_settings();
    QCOMPARE(p.get("pack_setting", "is_zip"), std::optional<std::string>("True"));
    QCOMPARE(p.get("unpack_setting", "is_only"), std::optional<std::string>("False"));
    QCOMPARE(p.get("unpack_setting", "is_save"), std::optional<std::string>("True"));
    QVERIFY(p.has_key("extittle_setting", "IS_SRT"));

    fs::remove(w / "config.ini");
    p.reload_settings();  // a missing file changes nothing and creates nothing
    QVERIFY(!fs::exists(w / "config.ini"));
    QCOMPARE(p.get("unpack_setting", "is_save"), std::optional<std::string>("True"));
}

void TestPathManager::ensure_section_writes_once()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    p.ensure_section("extittle_setting");
    // The new section is on disk at once, without a call to write_path or write_settings.
    QCOMPARE(testutil::read_file(w / "config.ini"), kCreated + "[extittle_setting]\n\n");
    // Already present: the file is not touched.
    testutil::write_file(w / "config.ini", "changed by hand");
    p.ensure_section("extittle_setting");
    p.ensure_section("pack_setting");
    QCOMPARE(testutil::read_file(w / "config.ini"), std::string("changed by hand"));
}

void TestPathManager::list_operations()
{
    PathManager p(fresh(), "/desk");
    p.set_list(0, {"a", "b", "c"});
    p.push_front_unique(0, "c");
    QCOMPARE(p.list(0), (std::vector<std::string>{"c", "a", "b"}));
    p.push_front_unique(0, "d");
    QCOMPARE(p.list(0), (std::vector<std::string>{"d", "c", "a", "b"}));
    // set_list keeps duplicates as given. Pushing "y" makes y, x, y, x, and keeping each path at
    // its first place leaves y, x.
    p.set_list(1, {"x", "y", "x"});
    p.push_front_unique(1, "y");  // every path once, at its first place
    QCOMPARE(p.list(1), (std::vector<std::string>{"y", "x"}));
    p.set_list(2, {"a", "b"});
    p.move_to_front(2, "b");
    QCOMPARE(p.list(2), (std::vector<std::string>{"b", "a"}));
    // A path not in the list is inserted, and an empty string counts as a path like any other.
    p.move_to_front(2, "");
    QCOMPARE(p.list(2), (std::vector<std::string>{"", "b", "a"}));
    // Here the front entry is itself empty, while list 3 below has no entries. first() returns the
    // same empty string for both, so it cannot tell a caller which case holds.
    QCOMPARE(p.first(2), std::string());
    QCOMPARE(p.first(0), std::string("d"));
    QCOMPARE(p.first(3), std::string());
    // Valid indexes are 0 to 4; one past the end and a negative one are both refused with an
    // exception, in reads and in changes alike.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.list(5));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.push_front_unique(-1, "x"));
    QCOMPARE(PathManager::path_names(),
             (std::vector<std::string>{"draft_path", "cache_path", "equip_path", "meta_path", "meta_path_simp"}));
}

// The indexed lists against the plain list they stand for, over random
// changes that meet duplicates read from a file.
void TestPathManager::list_operations_match_a_plain_list()
{
    using Strings = std::vector<std::string>;
    PathManager p(fresh(), "/desk");
    Strings model;
    // The fixed seed makes each run take the same steps, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and the high bits are used because the low bits of such a
    // generator repeat after a short cycle.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // With only 40 names and lists of up to 29 entries, set_list often gets duplicates and many
    // pushes hit a path already present.
    const auto name = [&] { return "/p" + std::to_string(next(40)); };
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t op = next(20);
        if (op == 0) {
            model.clear();
            for (std::uint32_t i = 0, n = next(30); i < n; ++i) model.push_back(name());
            p.set_list(0, model);
        } else if (op < 10) {
            const std::string path = name();
            model.insert(model.begin(), path);
            // A push removes duplicates throughout the list, not just those of the pushed path:
            // from b, a, b a push of "a" leaves a, b.
            Strings out;
            for (const auto& e : model)
                if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
            model = out;
            p.push_front_unique(0, path);
        } else {
            const std::string path = name();
            // A move takes out the first match only and leaves other duplicates: b, a, b with "b"
            // moved stays b, a, b. This is the difference from a push that the indexed list must
            // keep.
            if (auto it = std::find(model.begin(), model.end(), path); it != model.end()) model.erase(it);
            model.insert(model.begin(), path);
            p.move_to_front(0, path);
        }
        QCOMPARE(p.list(0), model);
        QCOMPARE(p.first(0), model.empty() ? std::string() : model.front());
    }
}

// A history of 100,000 folders saved, loaded and then given 100,000 more
// (half of them already in it): each change visits a bounded number of
// entries. Putting a path in front by rebuilding the list visits the whole
// list each time, some 10^10 entries here.
void TestPathManager::long_history_changes_in_linear_steps()
{
    constexpr std::size_t n = 100000;
    const fs::path w = fresh();
    std::vector<std::string> history;
    for (std::size_t i = 0; i < n; ++i) history.push_back("/history/" + std::to_string(i));
    {
        PathManager p(w, "/desk");
        p.set_list(0, history);
        p.set_list(1, {"/c"});
        p.set_list(2, {"/r"});
        p.write_path();
    }
    PathManager p(w, "/desk");
    QCOMPARE(p.list(0).size(), n);
    // The count so far is subtracted below, so that the steps spent on loading the history do not
    // use up the budget.
    const std::uint64_t before = p.list_steps(0);
    for (std::size_t i = 0; i < n; ++i) {
        // Odd i adds a new path, even i brings an old one forward: 50,000 of each, which takes the
        // list from 100,000 to 150,000 entries.
        if (i % 2) p.push_front_unique(0, "/found/" + std::to_string(i));
        else p.push_front_unique(0, history[i]);
    }
    p.move_to_front(0, history[1]);
    const std::uint64_t steps = p.list_steps(0) - before;
    // The budget is 2,000,000 steps for 100,001 changes, about 20 for each. It counts visited
    // entries instead of time, so a slow machine does not fail the test.
    QVERIFY2(steps <= 10 * 2 * n, std::to_string(steps).c_str());
    const auto l = p.list(0);
    QCOMPARE(l.size(), n + n / 2);
    // history[1] has an odd index, so the loop left it in place and the move brought it to the
    // front. Behind it come the last two pushes, i = 99,999 and i = 99,998. The last entry,
    // history[99999], is odd too and was never moved, so it still ends the list.
    QCOMPARE(l[0], history[1]);
    QCOMPARE(l[1], "/found/" + std::to_string(n - 1));
    QCOMPARE(l[2], history[n - 2]);
    QCOMPARE(l.back(), history[n - 1]);
    p.write_path();
    PathManager again(w, "/desk");
    QCOMPARE(again.list(0), l);
}

void TestPathManager::default_media_folder_made_once()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    QCOMPARE(clip::make_default_media_folder(p), std::string());  // no Cache folder: nothing made
    // Joining an empty Cache folder with "/metas" as text would name a folder at the root of the
    // disk.
    QVERIFY(!fs::exists("/metas"));

    const fs::path cache = w / "Cache";
    fs::create_directories(cache);
    // With two Cache folders listed, the first is the one that gets the media folder.
    p.set_list(clip::kCacheFolders, {cache.string(), (w / "other").string()});
    const std::string metas = (cache / "metas").string();
    QCOMPARE(clip::default_media_folder(p), metas);
    QCOMPARE(clip::make_default_media_folder(p), metas);
    QVERIFY(fs::is_directory(metas));
    testutil::write_file(cache / "metas" / "kept.mp4", "v");
    QCOMPARE(clip::make_default_media_folder(p), metas);  // an existing folder is left as it is
    QVERIFY(fs::exists(cache / "metas" / "kept.mp4"));

    // A file in its place, or a Cache folder that is gone: an error that names the folder.
    for (const fs::path& bad : {w / "FileCache", w / "GoneCache"}) {
        // FileCache has a plain file where the folder should go. GoneCache is never created, so
        // making the media folder must not quietly create its parent as well.
        if (bad.filename() == "FileCache") testutil::write_file(bad / "metas", "not a folder");
        p.set_list(clip::kCacheFolders, {bad.string()});
        try {
            clip::make_default_media_folder(p);
            QFAIL("no error");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), (bad / "metas").string());
            // rfind with position 0 tests whether the cause begins with this text; what follows it
            // may differ between the two cases.
            QVERIFY2(e.cause().rfind("无法创建素材文件夹：", 0) == 0, e.what());
        }
    }
}

void TestPathManager::desktop_folder()
{
    PathManager given(fresh(), "/home/u/桌面");
    QCOMPARE(given.desktop(), std::string("/home/u/桌面"));
    // Without a second argument the store asks the platform for the desktop folder.
    PathManager system(fresh());
    QCOMPARE(system.desktop(), clip::platform::desktop_folder());
    QVERIFY(!system.desktop().empty());
}

void TestPathManager::unreadable_or_unparsable_file_is_never_overwritten_data()
{
    QTest::addColumn<std::string>("bad");  // "dir" makes config.ini a folder
    QTest::newRow("folder") << std::string("dir");
    // The length is passed because the text contains null bytes, at which a plain string literal
    // would be cut off.
    QTest::newRow("binary") << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xd8", 18);
    // A lone \xe9 before a line break is not valid UTF-8, although the line is otherwise a correct
    // key.
    QTest::newRow("latin-1") << std::string("[paths]\ndraft_path = D:\\caf\xe9\n");
    QTest::newRow("stray text") << std::string("[paths]\ndraft_path = a\nthis line is not a key\n");
}

void TestPathManager::unreadable_or_unparsable_file_is_never_overwritten()
{
    QFETCH(std::string, bad);
    const fs::path w = fresh();
    const fs::path cfg = w / "config.ini";
    auto make_bad = [&] {
        // The inner folder gives unchanged() something to look for: if config.ini were removed and
        // made again, it would be gone.
        if (bad == "dir") fs::create_directories(cfg / "inner");
        else testutil::write_file(cfg, bad);
    };
    auto unchanged = [&] {
        if (bad == "dir") return fs::is_directory(cfg / "inner");
        return testutil::read_file(cfg) == bad;
    };

    // At start-up: a clear error naming the file, nothing written.
    make_bad();
    try {
        PathManager p(w, "/desk");
        QFAIL("no error");
    } catch (const ConfigError& e) {
        QVERIFY2(std::string(e.what()).find("config.ini") != std::string::npos, e.what());
    }
    QVERIFY(unchanged());

    // Later: the store refuses every write until a read succeeds again.
    fs::remove_all(cfg);
    PathManager p(w, "/desk");
    p.set_list(0, {"D:\\a"});
    p.write_path();
    fs::remove_all(cfg);
    make_bad();
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.read_path());
    // A failed read leaves the lists in memory as they were before it.
    QCOMPARE(p.list(0), std::vector<std::string>{"D:\\a"});
    // The failed read is remembered: from here on each call that would write throws, although
    // memory holds a valid list, since saving it would destroy a file the user may still mend.
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.write_path());
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.write_settings());
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.ensure_section("exvoice_setting"));
    // The section must not stay in memory after the failure. If it did, a later ensure_section
    // would take it as present and not write it.
    QVERIFY(!p.has_section("exvoice_setting"));
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.reload_settings());
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.collect_draft());
    QVERIFY(unchanged());
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});

    // Mended by the user: reading works and writes are allowed again.
    fs::remove_all(cfg);
    testutil::write_file(cfg, "[paths]\ndraft_path = E:\\b\ncache_path = c\nequip_path = r\n");
    // The successful read lifts the refusal and also replaces list 0, so the save below writes
    // E:\b and not the earlier D:\a.
    QCOMPARE(p.read_path(), true);
    p.write_path();
    QVERIFY(testutil::read_file(cfg).find("draft_path = E:\\b\n") != std::string::npos);
}

void TestPathManager::key_line_before_first_section_is_ignored()
{
    const fs::path w = fresh();
    const std::string file = "draft_path = stray\n[paths]\ndraft_path = a\ncache_path = c\nequip_path = r\n";
    testutil::write_file(w / "config.ini", file);
    PathManager p(w, "/desk");
    QCOMPARE(p.list(0), std::vector<std::string>{"a"});
    QCOMPARE(testutil::read_file(w / "config.ini"), file);
    // Loading leaves the stray line on disk, but it is not kept in memory, so the first save drops
    // it and the file then begins with [paths].
    p.write_path();
    QVERIFY(testutil::read_file(w / "config.ini").rfind("[paths]\ndraft_path = a\n", 0) == 0);
}

// Past 16 MiB the file is not read: an error names it and its size, and
// nothing writes over it. A file of exactly the limit loads.
void TestPathManager::oversized_file_is_refused_untouched()
{
    const fs::path w = fresh();
    const std::string head = "[paths]\ndraft_path = /d\ncache_path = /c\nequip_path = /r\n\n[big]\nvalue = ";
    const std::size_t limit = std::size_t(16) << 20;
    // The filler makes up the difference to 16,777,216 bytes; the 1 taken off leaves room for the
    // closing line break.
    std::string text = head + std::string(limit - head.size() - 1, 'x') + "\n";
    QCOMPARE(text.size(), limit);
    testutil::write_file(w / "config.ini", text);
    {
        PathManager p(w, "/desk");
        QCOMPARE(p.first(0), std::string("/d"));
    }

    // One byte more, put in before the final line break so that the text stays valid and only its
    // size, now 16,777,217, can be the reason for refusal.
    text.insert(text.size() - 1, "y");
    testutil::write_file(w / "config.ini", text);
    // Writing the same bytes again would leave the size equal, so the time of the last change is
    // compared as well.
    const auto stamp = fs::last_write_time(w / "config.ini");
    try {
        clip::open_store(w, "/desk");
        QFAIL("an oversized config.ini was read");
    } catch (const ConfigError& e) {
        const std::string what = e.what();
        QVERIFY2(what.find((w / "config.ini").string()) != std::string::npos, e.what());
        QVERIFY2(what.find(std::to_string(limit + 1) + " 字节") != std::string::npos, e.what());
    }
    QCOMPARE(fs::file_size(w / "config.ini"), limit + 1);
    QVERIFY(fs::last_write_time(w / "config.ini") == stamp);
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});
}

void TestPathManager::unwritable_folder_gives_config_error()
{
    // Even root cannot create files in /proc, nor below a plain file.
    QVERIFY_THROWS_EXCEPTION(ConfigError, PathManager(fs::path("/proc"), "/desk"));
    const fs::path w = fresh();
    testutil::write_file(w / "plain", "x");
    try {
        // The parent of the working folder is a plain file, so the folder cannot be made. The
        // failure has to arrive as a ConfigError naming config.ini, not as a filesystem exception.
        PathManager p(w / "plain" / "sub", "/desk");
        QFAIL("no error");
    } catch (const ConfigError& e) {
        QVERIFY2(std::string(e.what()).find("config.ini") != std::string::npos, e.what());
    }
    QCOMPARE(testutil::read_file(w / "plain"), std::string("x"));
}

void TestPathManager::failed_write_keeps_old_file()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    p.set_list(0, {"D:\\a"});
    p.write_path();
    const std::string before = testutil::read_file(w / "config.ini");

    // A file size limit stands in for a full disk (it binds root too).
    p.set_list(0, {std::string(4096, 'x')});
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // store can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        p.write_path();
    } catch (const ConfigError& e) {
        threw = true;
        QVERIFY2(std::string(e.what()).find("config.ini") != std::string::npos, e.what());
    }
    // Limit and handler are put back before the checks below, because a failing QVERIFY leaves the
    // function at once and the limit applies to the whole process.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    QVERIFY(threw);
    QCOMPARE(testutil::read_file(w / "config.ini"), before);
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});

    // A path that would break the line layout is refused without writing.
    p.set_list(0, {"D:\\a\nb"});
    QVERIFY_THROWS_EXCEPTION(ConfigError, p.write_path());
    QCOMPARE(testutil::read_file(w / "config.ini"), before);
    // And the store goes on working.
    p.set_list(0, {"D:\\c"});
    p.write_path();
    QVERIFY(testutil::read_file(w / "config.ini").find("draft_path = D:\\c\n") != std::string::npos);
}

void TestPathManager::concurrent_changes_always_leave_a_parsable_file()
{
    const fs::path w = fresh();
    PathManager p(w, "/desk");
    // The file made at start-up has no keys, which the reader would count as bad, so a full one is
    // saved before the threads begin.
    p.write_path();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            // A new Settings for each round: merging into an old one would let keys from an
            // earlier read hide that they are missing now. A half-written file shows as a missing
            // key, a missing section or an exception.
            clip::Settings s;
            try {
                s.merge_text(testutil::read_file(w / "config.ini"));
                for (const auto& k : PathManager::path_names())
                    if (!s.has_key("paths", k)) ++bad;
                if (!s.has_section("pack_setting")) ++bad;
            } catch (...) {
                ++bad;
            }
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (i % 10 == 0) p.read_path();
                // A change and its save as one step, so that no load comes between.
                std::lock_guard step(p.mutex());
                // Writers 0 and 3 share list 0, and the others have lists 1 and 2. Thread and step
                // number make each path unique, so no push removes another's entry and the total
                // is 4 × 40 = 160; a lost update would make it smaller.
                p.push_front_unique(t % 3, "/t" + std::to_string(t) + "/" + std::to_string(i));
                p.set("pack_setting", "is_zip", i % 2 ? "True" : "False");
                p.write_path();
            }
        });
    for (auto& t : writers) t.join();
    // Set only after the writers have ended, so the reader goes on checking during their whole
    // run.
    done = true;
    reader.join();
    QCOMPARE(bad.load(), 0);
    QVERIFY(reads.load() > 0);
    QCOMPARE(p.list(0).size() + p.list(1).size() + p.list(2).size(), std::size_t(160));
    QCOMPARE(entries(w), std::vector<std::string>{"config.ini"});
}

void TestPathManager::collect_draft_rebuilds_from_the_saved_roots()
{
    testutil::HostEnv env(fs::path(tmp_.path().toStdString()) / "host");
    env.make_draft("a");
    env.make_draft("b");
    testutil::write_file(env.draft_root / "not-a-draft.txt", "x");
    const fs::path second = env.base / "other/MontaviPro Drafts";
    // This root exists on disk from the start but is not in the saved list yet, so "c" gets no
    // link in the first round.
    fs::create_directories(second / "c");
    env.write_config();
    PathManager p(env.workdir, env.desktop.string());
    p.set_list(0, {"/memory/only"});
    p.collect_draft();  // reloads list 0 from the file first
    QCOMPARE(p.list(0), std::vector<std::string>{env.draft_root.string()});
    // One link for each draft folder; the plain text file in the root gets none.
    QCOMPARE(entries(p.preview_dir()), (std::vector<std::string>{"a.lnk", "b.lnk"}));

    p.set_list(0, {env.draft_root.string(), second.string()});
    // The save has to come before collect_draft, which reads list 0 back from the file: unsaved,
    // the second root would be dropped like "/memory/only" above.
    p.write_path();
    p.collect_draft();
    QCOMPARE(entries(p.preview_dir()), (std::vector<std::string>{"a.lnk", "b.lnk", "c.lnk"}));
}

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestPathManager)
#include "tst_pathmanager.moc"
