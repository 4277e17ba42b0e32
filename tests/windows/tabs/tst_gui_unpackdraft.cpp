// The import tab: its draft choice by folder, the Desktop entry of a run and
// the run on its worker.
#include "tabfixture.h"

#include "core/u8path.h"
#include "transfer/manifest.h"
#include "windows/tabs/unpackdraft.h"

#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

QStringList items(QComboBox* box)
{
    QStringList r;
    for (int i = 0; i < box->count(); ++i) r << box->itemText(i);
    return r;
}

// A package as the pack tab writes it: the draft, the old machine's
// config.ini and the media in meta.
fs::path make_package(const fs::path& where, const std::string& name)
{
    const fs::path pkg = where / clip::to_path(name + "-收集的草稿-01.02.03-04-05");
    testutil::write_file(pkg / "config.ini",
                         "[paths]\ndraft_path = /old/Drafts\ncache_path = /old/Cache\nequip_path = /old/Res\n"
                         "meta_path = /old/shoot/a.mp4\nmeta_path_simp = /old/shoot\n\n");
    testutil::write_file(pkg / name / "draft_content.json", R"({"materials":{"videos":[{"path":"/old/shoot/a.mp4"}]}})");
    testutil::write_file(pkg / name / "draft_meta_info.json", R"({"draft_fold_path":"/old/Drafts/)" + name + "\"}");
    testutil::write_file(pkg / name / "draft_agency_config.json", "{}");
    testutil::write_file(pkg / "meta" / "a.mp4", "video");
    return pkg;
}

}  // namespace

class TestUnpackDraft : public QObject {
    Q_OBJECT
private slots:
    void desktop_entry_imports_what_the_desktop_holds();
    void desktop_entry_without_packages();
    void choose_draft_by_folder();
    void choose_draft_cancelled();
    void failure_shows_one_error_box();
};

void TestUnpackDraft::desktop_entry_imports_what_the_desktop_holds()
{
    TabFixture f;
    clip::transfer::write_manifest(make_package(f.env.desktop, "Trip").string());  // as the pack writes it
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    QCOMPARE(tab.draft_comb->currentText(), QString("Desktop"));
    // A media folder typed by hand is the one the run uses, though the scan
    // puts meta_target back into the box.
    const fs::path media = f.env.base / "MyMedia";
    fs::create_directories(media);
    tab.meta_comb->setEditText(q(media));
    tab.check_boxes[1]->setChecked(true);  // 保存打开路径
    tab._import();
    QVERIFY(f.wait_idle());

    QVERIFY(f.dialogs.boxes("error").isEmpty());
    QVERIFY(f.dialogs.boxes("warning").isEmpty());
    QVERIFY(fs::exists(f.env.draft_root / "Trip" / "draft_content.json"));
    QCOMPARE(testutil::read_file(media / "Trip" / "a.mp4"), std::string("video"));
    QVERIFY(testutil::read_file(f.env.draft_root / "Trip" / "draft_content.json")
                .find(testutil::slashed(media / "Trip" / "a.mp4")) != std::string::npos);
    QCOMPARE(f.status(), QString("导入完成！"));

    // The found group is first and shown; the path box shows meta_target again.
    QCOMPARE(items(tab.draft_comb), (QStringList{"Trip", "Desktop"}));
    QCOMPARE(tab.draft_comb->currentText(), QString("Trip"));
    QCOMPARE(tab.meta_comb->currentText(), q(f.env.cache) + "/metas");

    // The settings: the remembered list first (the Desktop once), then the booleans in order.
    const QString desk = q(f.env.desktop);
    QCOMPARE(f.section_lines("unpack_setting"),
             (QStringList{"import_path = " + desk, "is_only = False", "is_save = True"}));
}

void TestUnpackDraft::desktop_entry_without_packages()
{
    TabFixture f;
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    tab.check_boxes[1]->setChecked(true);
    tab._import();
    QVERIFY(f.wait_idle());

    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("操作有误"));
    QCOMPARE(w[0].text, QString("未找到草稿文件！"));
    QVERIFY(f.section_lines("unpack_setting").isEmpty());  // nothing saved
    QCOMPARE(items(tab.draft_comb), QStringList{"Desktop"});
    QCOMPARE(tab.lists().import_path, std::vector<std::string>{f.env.desktop.string()});
}

void TestUnpackDraft::choose_draft_by_folder()
{
    TabFixture f;
    const fs::path drop = f.env.base / "drop";
    make_package(drop / "deeper", "Trip");
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    tab.meta_comb->setEditText("/typed/by/hand");
    f.dialogs.folders.enqueue(q(drop));
    tab.choose_draft();

    const auto pick = f.dialogs.boxes("pick_folder");
    QCOMPARE(pick.size(), 1);
    QCOMPARE(pick[0].title, QString("请选择已打包的草稿或其父文件夹"));
    QCOMPARE(pick[0].text, q(f.env.desktop));  // the first entry of import_path
    QCOMPARE(items(tab.draft_comb), (QStringList{"Trip", "Desktop"}));
    QCOMPARE(tab.draft_comb->currentText(), QString("Trip"));
    QCOMPARE(tab.meta_comb->currentText(), q(f.env.cache) + "/metas");
    QCOMPARE(f.status(), QString("草稿选择完毕！"));
    QCOMPARE(tab.lists().import_path.front(), drop.string());
    QVERIFY(fs::is_directory(f.store->preview_dir()));  // the shortcut folder was rebuilt first

    // The next picker starts in the folder scanned last.
    tab.choose_draft();
    QCOMPARE(f.dialogs.boxes("pick_folder")[1].text, q(drop));
}

void TestUnpackDraft::choose_draft_cancelled()
{
    TabFixture f;
    make_package(f.env.workdir, "Trip");  // must not be found by a cancelled picker
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    tab.choose_draft();
    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("操作有误"));
    QCOMPARE(w[0].text, QString("未找到草稿文件！"));
    QCOMPARE(items(tab.draft_comb), QStringList{"Desktop"});
    QCOMPARE(f.status(), QString("等待中..."));
}

void TestUnpackDraft::failure_shows_one_error_box()
{
    TabFixture f;
    // A packaged draft without its package's config.ini: the rewrite fails.
    const fs::path pkg = make_package(f.env.base / "drop", "Trip");
    fs::remove(pkg / "config.ini");
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    f.dialogs.folders.enqueue(q(f.env.base / "drop"));
    tab.choose_draft();
    tab._import();
    QVERIFY(f.wait_idle());

    const auto e = f.dialogs.boxes("error");
    QCOMPARE(e.size(), 1);
    QCOMPARE(e[0].title, QString(clip::kFailureTitle));
    QVERIFY2(e[0].text.split('\n').contains(QStringLiteral("草稿：Trip")), qPrintable(e[0].text));
    QCOMPARE(f.status(), QString("导入未完成：Trip"));  // the end is told, not "正在导入..."
    QVERIFY(!fs::exists(f.env.draft_root / "Trip"));
}

QTEST_MAIN(TestUnpackDraft)
#include "tst_gui_unpackdraft.moc"
