// The tool tabs' lists: what a new tab starts from, and the lock order
// against the store that a settings save relies on.
#include "tabfixture.h"

#include <QtTest>

#include <atomic>
#include <thread>

using clip::ListStyle;

class TestTabLists : public QObject {
    Q_OBJECT
private slots:
    void open_fills_once_and_remakes_the_media_folder();
    void a_kind_is_made_on_first_use_and_stays();
    void open_beside_a_settings_save();
};

void TestTabLists::open_fills_once_and_remakes_the_media_folder()
{
    TabFixture f;
    f.store->read_path();
    clip::PathManager& store = *f.store;
    clip::TabLists& lists = f.lists;
    const testutil::HostEnv& env = f.env;
    // The media folder is named with "/" on every system.
    const std::string desk = env.desktop.string(), metas = env.cache.string() + "/metas";

    clip::TabState& pack = lists.open("pack_setting", ListStyle::Export, store);
    QCOMPARE(pack.paths, std::vector<std::string>{desk});
    QCOMPARE(pack.remembered(), std::vector<std::string>{desk});
    pack.paths.insert(pack.paths.begin(), "/out");
    QCOMPARE(lists.open("pack_setting", ListStyle::Export, store).paths, (std::vector<std::string>{"/out", desk}));

    clip::TabState& import = lists.open("unpack_setting", ListStyle::Import, store);
    QCOMPARE(import.names(), std::vector<std::string>{"Desktop"});
    QCOMPARE(import.remembered(), std::vector<std::string>{desk});
    QCOMPARE(import.paths, std::vector<std::string>{metas});
    import.paths.push_back("/chosen");
    import.import_path.insert(import.import_path.begin(), "/drop");
    lists.open("unpack_setting", ListStyle::Import, store);
    QCOMPARE(import.paths, std::vector<std::string>{metas});  // made anew with every tab
    QCOMPARE(import.remembered(), (std::vector<std::string>{"/drop", desk}));
    QVERIFY(lists["exvoice_setting"].paths.empty());  // a kind without a tab yet
}

// A kind no list names in advance gets lists of its own, and every kind's
// lists keep their address however many kinds follow (the tabs and the
// workers hold on to them).
void TestTabLists::a_kind_is_made_on_first_use_and_stays()
{
    TabFixture f;
    f.store->read_path();
    clip::PathManager& store = *f.store;
    clip::TabLists& lists = f.lists;
    const testutil::HostEnv& env = f.env;
    clip::TabState& first = lists.open("first_setting", ListStyle::Export, store);
    first.paths.insert(first.paths.begin(), "/kept");
    for (int i = 0; i < 100; ++i) lists.open("tool" + std::to_string(i) + "_setting", ListStyle::Export, store);
    QCOMPARE(&lists["first_setting"], &first);
    QCOMPARE(first.paths, (std::vector<std::string>{"/kept", env.desktop.string()}));
    QCOMPARE(lists["tool99_setting"].paths, std::vector<std::string>{env.desktop.string()});
    QVERIFY(&lists["tool99_setting"] != &first);
}

// A save holds the store's lock and then reads a tab's lists; building a tab
// beside it must not take the two locks the other way round (ThreadSanitizer
// reports the inversion; without it, this can freeze).
void TestTabLists::open_beside_a_settings_save()
{
    TabFixture f;
    f.store->read_path();
    clip::PathManager& store = *f.store;
    clip::TabLists& lists = f.lists;
    const testutil::HostEnv& env = f.env;
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        while (!stop) {
            std::lock_guard l(store.mutex());
            lists["unpack_setting"].remembered();
        }
    });
    for (int i = 0; i < 2000; ++i) lists.open("unpack_setting", ListStyle::Import, store);
    stop = true;
    saver.join();
    QCOMPARE(lists["unpack_setting"].paths, std::vector<std::string>{env.cache.string() + "/metas"});
}

QTEST_MAIN(TestTabLists)
#include "tst_tablists.moc"
