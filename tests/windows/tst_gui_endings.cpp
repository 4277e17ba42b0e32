// How a run's end and its long steps look in the window: the progress window
// names the step that runs now, and everything a run left out is named in one
// warning box at its end (count and first entries, the rest in a scrollable text).
#include "tabfixture.h"

#include "windows/progressdialog.h"
#include "windows/tabs/extittle.h"
#include "windows/tabs/exvoice.h"
#include "windows/tabs/packdraft.h"
#include "windows/tabs/unpackdraft.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include "patientwaits.h"

namespace fs = std::filesystem;
Q_DECLARE_METATYPE(clip::ProgressStep)

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

ProgressDialog* progress_window()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ProgressDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

class TestEndings : public QObject {
    Q_OBJECT
private slots:
    void progress_window_names_the_step_data();
    void progress_window_names_the_step();
    void progress_window_shows_the_wait_for_the_disk();
    void pack_names_what_it_left_out_in_one_box();
    void warning_box_keeps_the_list_in_a_scrollable_text();
    void failed_run_tells_its_end_data();
    void failed_run_tells_its_end();
};

void TestEndings::progress_window_names_the_step_data()
{
    QTest::addColumn<clip::ProgressStep>("step");
    QTest::addColumn<QString>("title");
    QTest::newRow("copy") << clip::ProgressStep::Copy << "正在复制...";
    QTest::newRow("archive") << clip::ProgressStep::Archive << "正在压缩...";
    QTest::newRow("unpack") << clip::ProgressStep::Unpack << "正在解压...";
    QTest::newRow("join pieces") << clip::ProgressStep::Join << "正在拼合分段...";
}
void TestEndings::progress_window_names_the_step()
{
    QFETCH(clip::ProgressStep, step);
    QFETCH(QString, title);
    QWidget owner;
    UiBridge bridge(nullptr, &owner);
    clip::CopyProgress p{"/src/旅行/big.mov", 3 << 20, 8 << 20, 1.5, step};
    Workers::start([&] { bridge.progress(p); });
    QTRY_COMPARE(Workers::running(), std::size_t(0));  // the bridge outlives its worker
    QTRY_VERIFY(progress_window());
    ProgressDialog* d = progress_window();
    QCOMPARE(d->windowTitle(), title);
    QCOMPARE(d->file_label()->text(), title.chopped(3) + "：big.mov");
    QCOMPARE(d->bytes_label()->text(), QString("3.0 MiB / 8.0 MiB"));
    bridge.finish();
    QTRY_VERIFY(!progress_window());
}

// A long flush: named, with no share of bytes and no cancel, and gone when done.
void TestEndings::progress_window_shows_the_wait_for_the_disk()
{
    QWidget owner;
    UiBridge bridge(nullptr, &owner);
    clip::CopyProgress waiting{"/out/旅行-收集的草稿-03.05.14-07-09", 0, 0, 1.5, clip::ProgressStep::Flush};
    Workers::start([&] { bridge.progress(waiting); });
    QTRY_COMPARE(Workers::running(), std::size_t(0));
    QTRY_VERIFY(progress_window());
    ProgressDialog* d = progress_window();
    QCOMPARE(d->windowTitle(), QString("正在写入磁盘..."));
    QCOMPARE(d->file_label()->text(), QString("正在写入磁盘：旅行-收集的草稿-03.05.14-07-09"));
    QCOMPARE(d->bar()->maximum(), 0);  // busy, no share
    QVERIFY(!d->cancel_button()->isEnabled());
    clip::CopyProgress done = waiting;
    done.bytes_done = done.bytes_total = 1;
    done.seconds = 2.0;
    Workers::start([&] { bridge.progress(done); });
    QTRY_COMPARE(Workers::running(), std::size_t(0));
    QTRY_VERIFY(!progress_window());
}

// Missing media, a link in the draft and a media entry that is a folder:
// one box, however many entries and kinds.
void TestEndings::pack_names_what_it_left_out_in_one_box()
{
    TabFixture f;
    const fs::path shoot = f.env.base / "shoot";
    testutil::write_file(shoot / "a.mp4", "video");
    fs::create_directories(shoot / "folder");
    std::string value = R"({"file_Path":")" + testutil::slashed(shoot / "a.mp4") + R"("},{"file_Path":")" +
                        testutil::slashed(shoot / "folder") + R"("})";
    std::vector<std::string> gone;
    for (int i = 1; i <= 7; ++i) {
        gone.push_back(testutil::slashed(shoot / ("gone" + std::to_string(i) + ".mp4")));
        value += R"(,{"file_Path":")" + gone.back() + R"("})";
    }
    const fs::path draft = f.env.make_draft("旅行", "{}", R"({"draft_materials":[{"value":[)" + value + "]}]}");
    // Wine makes no links, nor do Windows users without the right to.
    const bool link = testutil::make_symlink(shoot / "a.mp4", draft / "link.mp4");
    const int total = link ? 9 : 8;

    PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"旅行"});
    tab.choose_draft();
    const fs::path out = f.env.base / "Out";
    fs::create_directories(out);
    f.dialogs.folders.enqueue(q(out));
    tab.choose_export();
    tab.export_();
    QVERIFY(f.wait_idle());

    QVERIFY(f.dialogs.boxes("error").isEmpty());
    QCOMPARE(f.status(), QString("草稿打包完毕！"));
    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("部分文件未处理"));
    const QStringList lines = w[0].text.split('\n');
    QCOMPARE(lines.first(), QString("有 %1 个文件未处理：").arg(total));
    QCOMPARE(lines.size(), 1 + 5 + 1);  // the first five, then how many more
    QCOMPARE(lines.last(), QString("……另有 %1 个，见详细信息。").arg(total - 5));
    // The scrollable text names every entry, each with its kind.
    QCOMPARE(f.dialogs.details.size(), 1);
    const QString details = f.dialogs.details[0];
    for (const auto& g : gone) QVERIFY(details.contains("素材文件不存在，未打包：" + QString::fromStdString(g)));
    // Media entries as the draft names them; the link as found in the draft's folder.
    QVERIFY(details.contains("不是文件，未复制：" + QString::fromStdString(testutil::slashed(shoot / "folder"))));
    QCOMPARE(details.contains("链接，未跟随，未复制：" + q(draft / "link.mp4")), link);
}

// The box as Qt shows it: the long list in the details, which scroll.
void TestEndings::warning_box_keeps_the_list_in_a_scrollable_text()
{
    Dialogs::install(nullptr);
    std::vector<clip::Skipped> list;
    for (int i = 1; i <= 40; ++i) list.push_back({clip::SkipKind::MissingMedia, "旅行", "/素材/片段" + std::to_string(i) + ".mp4"});
    QString shown, title, details;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = box->text();
        title = box->windowTitle();
        details = box->detailedText();
        QVERIFY(box->findChild<QTextEdit*>());
        box->accept();
    });
    UiBridge bridge(nullptr, nullptr);
    bridge.skipped(list);
    QCOMPARE(title, QString("部分文件未处理"));
    QVERIFY(shown.startsWith("有 40 个文件未处理："));
    QVERIFY(shown.contains("片段5.mp4") && !shown.contains("片段6.mp4"));
    QCOMPARE(details.count('\n'), 40);
    QVERIFY(details.contains("/素材/片段40.mp4"));
}

// A failing run of each tool tab: after its error box the status names the
// run's end and the draft, never the "正在…" of a run that is over.
void TestEndings::failed_run_tells_its_end_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("status");
    QTest::newRow("pack, draft_meta_info.json without materials") << "pack" << "打包未完成：旅行";
    QTest::newRow("import, a damaged zip") << "import" << "导入未完成：旅行.zip";
    QTest::newRow("subtitles, draft_content.json not JSON") << "subtitles" << "字幕导出未完成：旅行";
    QTest::newRow("voice, a clip that is gone") << "voice" << "语音导出未完成：旅行";
}

void TestEndings::failed_run_tells_its_end()
{
    QFETCH(QString, tab);
    QFETCH(QString, status);
    TabFixture f;
    const fs::path out = f.env.base / "Out";
    fs::create_directories(out);
    std::unique_ptr<ToolFrame> frame;
    if (tab == "pack") {
        f.env.make_draft("旅行", "{}", R"({"draft_materials":[]})");
        frame = std::make_unique<PackDraft>(nullptr, f.message.get(), *f.store, f.lists);
    } else if (tab == "subtitles") {
        f.env.make_draft("旅行", R"({"materials": {"texts": [})");
        frame = std::make_unique<ExTittle>(nullptr, f.message.get(), *f.store, f.lists);
    } else if (tab == "voice") {
        f.env.make_draft("旅行", R"({"materials":{"audios":[{"type":"text_to_audio","name":"你好","path":"/x/gone.wav","tone_type":"甜美"}]}})");
        frame = std::make_unique<ExVoice>(nullptr, f.message.get(), *f.store, f.lists);
    } else {
        // The zip lists a package, but its draft file's bytes do not match their checksum.
        const fs::path drop = f.env.base / "drop";
        const fs::path zip = drop / clip::to_path("旅行.zip");
        testutil::write_raw_zip(zip, {{"config.ini", "[paths]\ndraft_path = /old/Drafts\n"},
                                      {"旅行/draft_content.json", std::string(64, '{'), true}});
        std::string bytes = testutil::read_file(zip);
        bytes[bytes.find("{{{{")] = '}';
        testutil::write_file(zip, bytes);
        frame = std::make_unique<UnpackDraft>(nullptr, f.message.get(), *f.store, f.lists);
        f.dialogs.folders.enqueue(q(drop));
    }
    if (tab != "import") f.enqueue_shortcuts({"旅行"});
    frame->choose_draft();
    frame->path_comb->setEditText(q(out));
    frame->start_operation();
    QVERIFY(f.wait_idle());

    QCOMPARE(f.dialogs.boxes("error").size(), 1);
    QCOMPARE(f.status(), status);
}

QTEST_MAIN(TestEndings)
#include "tst_gui_endings.moc"
