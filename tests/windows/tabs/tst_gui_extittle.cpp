// The subtitle tab: a run through its operation, the warning of a draft
// without subtitles and the settings saved for a draft that has them.
#include "tabfixture.h"

#include "windows/tabs/extittle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

const char* kWithSubtitles = R"({"materials":{"texts":[{"type":"subtitle","id":"t1","content":"<p>你好</p>","font_path":""}]},
 "tracks":[{"type":"text","segments":[{"material_id":"t1","target_timerange":{"start":1500000,"duration":2250000}}]}]})";
const char* kWithout = R"({"materials":{"texts":[]},"tracks":[]})";

QStringList outputs(const fs::path& dir, const QString& pattern)
{
    return QDir(QString::fromStdString(dir.string())).entryList({pattern}, QDir::Dirs);
}

}  // namespace

class TestExTittle : public QObject {
    Q_OBJECT
private slots:
    void draft_without_subtitles_is_skipped_with_a_warning();
    void only_drafts_without_subtitles_save_nothing();
};

void TestExTittle::draft_without_subtitles_is_skipped_with_a_warning()
{
    TabFixture f;
    f.env.make_draft("a", kWithout);
    f.env.make_draft("b", kWithSubtitles);
    ExTittle tab(nullptr, f.message.get(), *f.store);
    f.enqueue_shortcuts({"b", "a"});  // the newest group is (a, b)
    tab.choose_draft();
    QCOMPARE(tab.draft_comb->currentText(), QString("a,b"));
    const fs::path out = f.env.base / "Out";
    fs::create_directories(out);
    tab.export_comb->setEditText(QString::fromStdString(out.string()));
    tab.check_boxes[0]->setChecked(true);  // SRT
    tab.check_boxes[3]->setChecked(true);  // remember
    tab.export_();
    QVERIFY(f.wait_idle());

    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("缺少内容"));
    QCOMPARE(w[0].text, QString("你选择的草稿a中没有找到字幕！"));
    QVERIFY(f.dialogs.boxes("error").isEmpty());
    QVERIFY(outputs(out, "a-导出的字幕-*").isEmpty());
    const QStringList made = outputs(out, "b-导出的字幕-*");
    QCOMPARE(made.size(), 1);
    QVERIFY(fs::exists(out / made[0].toStdString() / "b-字幕.srt"));
    QCOMPARE(f.status(), QString("srt字幕文件导出成功！"));
    // The path list is the one of the tab (not the typed text), then the booleans in order.
    QCOMPARE(f.section_lines("extittle_setting"),
             (QStringList{"export_path = " + QString::fromStdString(f.env.desktop.string()), "is_srt = True",
                          "is_lrc = False", "is_font = False", "is_remember = True"}));
}

void TestExTittle::only_drafts_without_subtitles_save_nothing()
{
    TabFixture f;
    f.env.make_draft("a", kWithout);
    ExTittle tab(nullptr, f.message.get(), *f.store);
    f.enqueue_shortcuts({"a"});
    tab.choose_draft();
    tab.check_boxes[3]->setChecked(true);
    tab.export_();
    QVERIFY(f.wait_idle());
    QCOMPARE(f.dialogs.boxes("warning").size(), 1);
    QVERIFY(f.section_lines("extittle_setting").isEmpty());
    QCOMPARE(f.status(), QString("正在导出..."));
}

QTEST_MAIN(TestExTittle)
#include "tst_gui_extittle.moc"
