// The subtitle tab: a run through its operation, the warning of a draft
// without subtitles, the settings saved for a draft that has them and the
// error box of a run that fails.
#include "tabfixture.h"

#include "windows/tabs/extittle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* kWithSubtitles = R"({"materials":{"texts":[{"type":"subtitle","id":"t1","content":"<p>你好</p>","font_path":""}]},
 "tracks":[{"type":"text","segments":[{"material_id":"t1","target_timerange":{"start":1500000,"duration":2250000}}]}]})";
const char* kWithout = R"({"materials":{"texts":[]},"tracks":[]})";

QStringList outputs(const fs::path& dir, const QString& pattern)
{
    return QDir(QString::fromStdString(clip::from_path(dir))).entryList({pattern}, QDir::Dirs);
}

}  // namespace

class TestExTittle : public QObject {
    Q_OBJECT
private slots:
    void draft_without_subtitles_is_skipped_with_a_warning();
    void only_drafts_without_subtitles_save_nothing();
    void failure_box_reads_in_chinese_data();
    void failure_box_reads_in_chinese();
};

void TestExTittle::draft_without_subtitles_is_skipped_with_a_warning()
{
    TabFixture f;
    f.env.make_draft("a", kWithout);
    f.env.make_draft("b", kWithSubtitles);
    ExTittle tab(nullptr, f.message.get(), *f.store, f.lists);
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
    QVERIFY(fs::exists(out / clip::to_path(made[0].toStdString()) / clip::to_path("b-字幕.srt")));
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
    ExTittle tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"a"});
    tab.choose_draft();
    tab.check_boxes[3]->setChecked(true);
    tab.export_();
    QVERIFY(f.wait_idle());
    QCOMPARE(f.dialogs.boxes("warning").size(), 1);
    QVERIFY(f.section_lines("extittle_setting").isEmpty());
    QCOMPARE(f.status(), QString("未导出字幕：所选草稿中没有找到字幕"));
}


// Causes from the system and from the JSON parser reach the error box in Chinese.
void TestExTittle::failure_box_reads_in_chinese_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("english");
    QTest::newRow("system error") << true << "无法读取：符号链接层数过多" << "symbolic links";
    QTest::newRow("malformed JSON") << false << "不是有效的 JSON：结构有误" << "improper structure";
}

void TestExTittle::failure_box_reads_in_chinese()
{
    QFETCH(bool, loop);
    QFETCH(QString, cause);
    QFETCH(QString, english);
#ifdef _WIN32
    // Windows gives its own texts, in the user's language.
    if (loop) QSKIP("a system error's text comes from Windows itself");
#endif
    TabFixture f;
    const fs::path d = f.env.make_draft("坏", R"({"materials": {"texts": [})");
    const fs::path content = d / "draft_content.json";
    if (loop) {
        fs::remove(content);
        fs::create_symlink("draft_content.json", content);
    }
    ExTittle tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"坏"});
    tab.choose_draft();
    tab.export_();
    QVERIFY(f.wait_idle());

    const auto boxes = f.dialogs.boxes("error");
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QString("操作失败"));
    const QString text = boxes[0].text;
    QVERIFY2(text.contains("草稿：坏"), qPrintable(text));
    // Joined with "/" on every system.
    const QString file = QString::fromStdString(clip::from_path(d)) + "/draft_content.json";
    QVERIFY2(text.contains("文件：" + file), qPrintable(text));
    QVERIFY2(text.contains("原因：" + cause), qPrintable(text));
    QVERIFY2(!text.contains(english, Qt::CaseInsensitive), qPrintable(text));
}

QTEST_MAIN(TestExTittle)
#include "tst_gui_extittle.moc"
