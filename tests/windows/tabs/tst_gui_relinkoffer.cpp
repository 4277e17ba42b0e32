// The import tab's box about missing media and its "查找缺失素材…".
#include "tabfixture.h"

#include "core/u8path.h"

#include "fakereporter.h"
#include "windows/tabs/relinkoffer.h"
#include "windows/tabs/unpackdraft.h"

#include <QtTest>

namespace fs = std::filesystem;

namespace {

// Runs an import whose package lacks one clip and checks the warning box, the action it offers and
// the paths left in the draft; a second test checks which reports RelinkOffer hands on to the
// reporter it wraps. make_package writes the package to disk, while TabFixture supplies the
// scripted dialogs, the store and the folders. Folder answers are taken from one queue, so the
// package's folder must be queued before the search folder. The import runs on a worker, so
// results are read only after wait_idle.
QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

// A package whose draft names a.mp4 (packed) and gone.mp4 (not on the packing machine).
fs::path make_package(const fs::path& where)
{
    const fs::path pkg = where / clip::to_path("Trip-收集的草稿-01.02.03-04-05");
    // gone.mp4 stands under [missing_media] and not under meta_path, spelled exactly as in both
    // JSON files below.
    testutil::write_file(pkg / "config.ini",
                         "[paths]\ndraft_path = /old/Drafts\ncache_path = /old/Cache\nequip_path = /old/Res\n"
                         "meta_path = /old/shoot/a.mp4\nmeta_path_simp = /old/shoot\n\n"
                         "[missing_media]\n1 = /old/shoot/gone.mp4\n\n");
    testutil::write_file(pkg / "Trip" / "draft_content.json", R"({"materials":{"videos":[{"path":"/old/shoot/gone.mp4"}]}})");
    // The relink test compares this whole file as text, so a changed key, space or order here must
    // be repeated in its expected string.
    testutil::write_file(pkg / "Trip" / "draft_meta_info.json",
                         R"({"draft_materials":[{"value":[{"file_Path":"/old/shoot/a.mp4"},{"file_Path":"/old/shoot/gone.mp4"}]}]})");
    testutil::write_file(pkg / "Trip" / "draft_agency_config.json", "{}");
    testutil::write_file(pkg / "meta" / "a.mp4", "video");
    return pkg;
}

}  // namespace

class TestRelinkOffer : public QObject {
    Q_OBJECT
private slots:
    void missing_media_box_offers_relink_data();
    void missing_media_box_offers_relink();
    void reports_pass_on_and_skipped_waits();
};

// The import's reports reach the window as they come, the folder a stopped
// merge kept among them; only the skipped entries wait for the box.
void TestRelinkOffer::reports_pass_on_and_skipped_waits()
{
    struct Seen : FakeReporter {
        std::vector<std::string> kept_folders;
        int skipped_lists = 0;
        void kept(const std::string& folder) override { kept_folders.push_back(folder); }
        void skipped(const std::vector<clip::Skipped>&) override { ++skipped_lists; }
    } seen;
    RelinkOffer offer(seen);
    offer.status("正在导入...");
    offer.kept("/home/someone/Drafts/Trip");
    // The counter rises once per call, not per entry, so even an empty list handed on would be
    // noticed.
    offer.skipped({});
    QCOMPARE(seen.statuses, std::vector<std::string>{"正在导入..."});
    QCOMPARE(seen.kept_folders, std::vector<std::string>{"/home/someone/Drafts/Trip"});
    QCOMPARE(seen.skipped_lists, 0);
}

void TestRelinkOffer::missing_media_box_offers_relink_data()
{
    QTest::addColumn<bool>("press");
    QTest::newRow("button pressed") << true;
    QTest::newRow("box closed") << false;
}

void TestRelinkOffer::missing_media_box_offers_relink()
{
    QFETCH(bool, press);
    TabFixture f;
    make_package(f.env.base / "drop");
    // The clip lies one level below the folder the picker will return, so it is found only if the
    // search goes into subfolders.
    const fs::path found = f.env.base / "USB" / "day1" / "gone.mp4";
    testutil::write_file(found, "the lost clip");
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    f.dialogs.folders.enqueue(q(f.env.base / "drop"));
    tab.choose_draft();
    // Queued before the run because the second picker opens from the box while the run is being
    // waited for. In the "box closed" row this answer stays unused.
    f.dialogs.folders.enqueue(q(f.env.base / "USB"));
    f.dialogs.press_action = press;
    tab._import();
    QVERIFY(f.wait_idle());

    QVERIFY(f.dialogs.boxes("error").isEmpty());
    const auto warnings = f.dialogs.boxes("warning");
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings[0].title, QString(clip::kSkippedTitle));
    QCOMPARE(f.dialogs.offered_actions, QStringList{"查找缺失素材…"});

    const fs::path meta = f.env.draft_root / "Trip" / "draft_meta_info.json";
    const fs::path placed = f.env.cache / "metas" / "Trip";
    const auto picks = f.dialogs.boxes("pick_folder");
    const auto info = f.dialogs.boxes("information");
    if (!press) {
        QCOMPARE(picks.size(), 1);  // only the draft choice
        QVERIFY(info.isEmpty());
        // A clip the package lacks keeps the path the draft gave it.
        QVERIFY(testutil::read_file(meta).find("/old/shoot/gone.mp4") != std::string::npos);
        return;
    }
    QCOMPARE(picks.size(), 2);
    QCOMPARE(picks[1].title, QString("请选择查找缺失素材的文件夹"));
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0].title, QString("查找缺失素材"));
    // One clip was missing and one file of that name exists under USB, hence 1 linked, 0
    // ambiguous, 0 not found.
    QVERIFY2(info[0].text.contains("草稿 Trip：已链接 1 个，有歧义 0 个，未找到 0 个"), qPrintable(info[0].text));
    QVERIFY2(f.status().contains("已链接 1 个"), qPrintable(f.status()));
    // The two clips end up in different places: a.mp4 points to its unpacked copy under metas/Trip
    // in the cache, gone.mp4 to the file where it was found on USB.
    QCOMPARE(testutil::read_file(meta), R"({"draft_materials":[{"value":[{"file_Path":")" +
                                            testutil::slashed(placed / "a.mp4") + R"("},{"file_Path":")" +
                                            testutil::slashed(found) + R"("}]}]})");
    // The draft names the lost clip in this file too, so relinking has to rewrite both.
    QVERIFY(testutil::read_file(f.env.draft_root / "Trip" / "draft_content.json").find(testutil::slashed(found)) !=
            std::string::npos);
}

QTEST_MAIN(TestRelinkOffer)
#include "tst_gui_relinkoffer.moc"
