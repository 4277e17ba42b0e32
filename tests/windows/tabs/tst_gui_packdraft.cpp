// The pack tab: a run through its operation on its worker, the settings it
// saves, and a failing run shown in one error box.
#include "tabfixture.h"

#include "windows/tabs/packdraft.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

QStringList packages(const fs::path& dir)
{
    return QDir(q(dir)).entryList({"*-收集的草稿-*"}, QDir::Dirs | QDir::Files);
}

}  // namespace

class TestPackDraft : public QObject {
    Q_OBJECT
private slots:
    void run_writes_a_package();
    void failing_run_shows_one_error_box();
};

void TestPackDraft::run_writes_a_package()
{
    TabFixture f;
    const fs::path media = f.env.base / "shoot" / "a.mp4";
    testutil::write_file(media, "video");
    f.env.make_draft("Trip", "{}",
                     R"({"draft_materials":[{"value":[{"file_Path":")" + testutil::slashed(media) + R"("}]}]})");
    PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"Trip"});
    tab.choose_draft();
    const fs::path out = f.env.base / "Out";
    fs::create_directories(out);
    f.dialogs.folders.enqueue(q(out));
    tab.choose_export();
    tab.check_boxes[2]->setChecked(true);  // 完成后打开文件
    tab.check_boxes[3]->setChecked(true);  // 记住导出路径
    tab.export_();
    QVERIFY(f.wait_idle());

    QVERIFY(f.dialogs.boxes("error").isEmpty());
    const QStringList made = packages(out);
    QCOMPARE(made.size(), 1);
    QVERIFY(made[0].startsWith("Trip-收集的草稿-"));
    const fs::path pkg = out / clip::to_path(made[0].toStdString());
    QVERIFY(fs::exists(pkg / "Trip" / "draft_content.json"));
    QVERIFY(fs::exists(pkg / "config.ini"));
    QCOMPARE(testutil::read_file(pkg / "meta" / "a.mp4"), std::string("video"));
    QCOMPARE(f.opened, std::vector<std::string>{out.string()});
    QCOMPARE(f.status(), QString("草稿打包完毕！"));
    QCOMPARE(f.section_lines("pack_setting"),
             (QStringList{"export_path = " + q(out) + "," + q(f.env.desktop), "is_only = False", "is_zip = False",
                          "is_open = True", "is_remember = True", "is_verify = False"}));
}

void TestPackDraft::failing_run_shows_one_error_box()
{
    TabFixture f;
    f.env.make_draft("a", "{}", R"({"draft_materials":[]})");
    f.env.make_draft("b");
    PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"b", "a"});  // the group (a, b)
    tab.choose_draft();
    tab.export_();
    QVERIFY(f.wait_idle());

    const auto e = f.dialogs.boxes("error");
    QCOMPARE(e.size(), 1);
    QCOMPARE(e[0].title, QString(clip::kFailureTitle));
    // The draft that failed is named on its own line (every temporary path holds an "a").
    QVERIFY2(e[0].text.split('\n').contains(QStringLiteral("草稿：a")), qPrintable(e[0].text));
    QCOMPARE(f.status(), QString("打包未完成：a"));  // the end is told, not "正在打包..."
    QVERIFY(packages(f.env.desktop).isEmpty());   // the run ended at the first draft
    // The settings saved before the failure stay saved.
    QCOMPARE(f.section_lines("pack_setting"),
             (QStringList{"is_only = False", "is_zip = False", "is_open = False", "is_remember = False",
                          "is_verify = False"}));
}

QTEST_MAIN(TestPackDraft)
#include "tst_gui_packdraft.moc"
