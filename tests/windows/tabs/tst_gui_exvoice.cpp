// The voice tab: a run through its operation on its worker, the typed export
// folder, the newer of two groups with one display name, the settings saved.
#include "tabfixture.h"

#include "core/u8path.h"

#include "windows/tabs/exvoice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

// Writes a draft with one clip. The text goes into the JSON unescaped, so it must hold no quotes
// or backslashes. It also ends the clip's bytes, which shows which draft a copy came from.
fs::path make_voice_draft(const fs::path& root, const std::string& name, const std::string& text)
{
    const fs::path d = root / clip::to_path(name);
    testutil::write_file(d / "draft_content.json",
                         R"({"materials":{"audios":[{"type":"text_to_audio","name":")" + text +
                             R"(","path":"/far/away/clip1.wav","tone_type":"甜美"}]}})");
    testutil::write_file(d / "textReading" / "clip1.wav", "RIFF" + text);
    return d;
}

// Lists folders only; the stamp in their names varies, hence the pattern.
QStringList outputs(const fs::path& dir)
{
    return QDir(QString::fromStdString(clip::from_path(dir))).entryList({"*-收集的配音-*"}, QDir::Dirs);
}

}  // namespace

class TestExVoice : public QObject {
    Q_OBJECT
private slots:
    void run_into_a_typed_folder();
    void newer_group_of_the_same_name();
};

// export_() hands the work to a worker, so results may be checked only after wait_idle() returns
// true.
void TestExVoice::run_into_a_typed_folder()
{
    TabFixture f;
    make_voice_draft(f.env.draft_root, "a", "你好");
    ExVoice tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"a"});
    tab.choose_draft();
    const fs::path out = f.env.base / "typed";  // not in the path list
    fs::create_directories(out);
    tab.export_comb->setEditText(QString::fromStdString(out.string()));
    tab.check_boxes[0]->setChecked(true);  // open afterwards
    tab.export_();
    QVERIFY(f.wait_idle());

    QVERIFY(f.dialogs.boxes("error").isEmpty());
    const QStringList made = outputs(out);
    QCOMPARE(made.size(), 1);
    QVERIFY(made[0].startsWith("a-收集的配音-"));
    const fs::path made_folder = out / clip::to_path(made[0].toStdString());
    QCOMPARE(testutil::read_file(made_folder / clip::to_path("1-你好-甜美.wav")), std::string("RIFF你好"));
    // The export folder is opened, not the new folder inside it.
    QCOMPARE(f.opened, std::vector<std::string>{out.string()});
    QCOMPARE(f.status(), QString("语音导出完毕！"));
    // With remembering off, only the two flags are saved and no export path.
    QCOMPARE(f.section_lines("exvoice_setting"), (QStringList{"is_open = True", "is_remember = False"}));
}

// Both groups show as "a" in the box, so the name cannot tell them apart; the character in the
// clip's file name does.
void TestExVoice::newer_group_of_the_same_name()
{
    TabFixture f;
    const fs::path older = make_voice_draft(f.env.base / "root1", "a", "旧");
    const fs::path newer = make_voice_draft(f.env.base / "root2", "a", "新");
    ExVoice tab(nullptr, f.message.get(), *f.store, f.lists);
    {
        clip::TabState& st = tab.lists();
        // The newer group goes first. st refers to the tab's own state, and the box shows the
        // change only after refresh_draft_box().
        st.groups = {{newer.string()}, {older.string()}};
    }
    tab.refresh_draft_box();
    QCOMPARE(tab.draft_comb->currentText(), QString("a"));
    tab.export_();
    QVERIFY(f.wait_idle());
    // No folder was typed here, so the output goes to the desktop folder of the test environment.
    const QStringList made = outputs(f.env.desktop);
    QCOMPARE(made.size(), 1);
    QVERIFY(fs::exists(f.env.desktop / clip::to_path(made[0].toStdString()) / clip::to_path("1-新-甜美.wav")));
    QVERIFY(f.opened.empty());
}

QTEST_MAIN(TestExVoice)
#include "tst_gui_exvoice.moc"
