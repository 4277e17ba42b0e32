// The frame the tool tabs share: building, settings restore, the
// choosers, the opening steps, and the reporter the workers talk through.
#include "tabfixture.h"

#include "windows/tabs/extittle.h"
#include "host/shortcutfile.h"
#include "windows/tabs/packdraft.h"
#include "windows/tabs/unpackdraft.h"
#include "windows/tabs/exvoice.h"
#include "windows/tabtable.h"
#include "windows/progressdialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include "patientwaits.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The tool tab of the toolbox titled `title`, made as the toolbox makes it.
std::unique_ptr<ToolFrame> make_tab(const QString& title, TabFixture& f)
{
    // The tab is built through its table row, the way the toolbox gets it, so the tests that go by
    // title cover the table as well.
    const TabRow* row = find_tab(title);
    if (!row) qFatal("no tab titled %s", qPrintable(title));
    // Made without a parent, so this pointer is the sole owner until release() hands the page to
    // the returned one. The cast is checked before that, so the static_cast below is sound.
    std::unique_ptr<QWidget> page(row->make(nullptr, f.message.get(), *f.store, f.lists));
    if (!qobject_cast<ToolFrame*>(page.get())) qFatal("%s is not a tool tab", qPrintable(title));
    return std::unique_ptr<ToolFrame>(static_cast<ToolFrame*>(page.release()));
}

QStringList items(QComboBox* box)
{
    QStringList r;
    for (int i = 0; i < box->count(); ++i) r << box->itemText(i);
    return r;
}

// Follows the order of check_boxes, which the expected lists in the data functions must match.
QStringList check_texts(const ToolFrame& tab)
{
    QStringList r;
    for (auto* b : tab.check_boxes) r << b->text();
    return r;
}

QList<bool> check_states(const ToolFrame& tab)
{
    QList<bool> r;
    for (auto* b : tab.check_boxes) r << b->isChecked();
    return r;
}

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

// Records on which thread and with which parent the boxes were shown.
struct ThreadDialogs : FakeDialogs {
    // Atomic because the box may be shown on one thread while the test reads the values on
    // another.
    std::atomic<QThread*> box_thread{nullptr};
    std::atomic<bool> had_parent{false};
    void warning(QWidget* parent, const QString& t, const QString& x) override
    {
        box_thread = QThread::currentThread();
        had_parent = parent != nullptr;
        // The base class still records the box, so boxes("warning") works here as it does with the
        // plain fake.
        FakeDialogs::warning(parent, t, x);
    }
};

// Acts on the first visible window of type T once a modal loop shows it.
template <class T, class Fn>
void when_shown(Fn fn)
{
    // No limit of its own: a box that is slow to come up on a busy machine
    // is still found (a count of tries is a clock that load can eat), and one
    // that never comes is CTest's timeout to report.
    auto* timer = new QTimer;
    // A modal dialog blocks the code that opens it, but its event loop still serves timers. That
    // is why when_shown must be called before the blocking call, and why everything `fn` refers to
    // must live until the dialog has returned.
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                // Stopped before `fn` runs, so that events handled inside `fn` cannot start it a
                // second time. The timer is inside its own signal here, so it is deleted later and
                // not at once.
                timer->stop();
                timer->deleteLater();
                fn(t);
                return;
            }
    });
    timer->start(20);
}

// Hidden windows count too: a null result means that no progress window exists at all, which is
// more than not being visible.
ProgressDialog* progress_window()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ProgressDialog*>(w)) return d;
    return nullptr;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and calls a slot once for each row
// of the slot with the same name plus "_data".
class TestToolFrame : public QObject {
    Q_OBJECT
private slots:
    void first_build_data();
    void first_build();
    void restores_remembered_list_data();
    void restores_remembered_list();
    void restores_booleans_data();
    void restores_booleans();
    void lists_outlive_the_toolbox();
    void choose_draft_makes_growing_groups();
    void choose_draft_stops_at_a_file_from_elsewhere_data();
    void choose_draft_stops_at_a_file_from_elsewhere();
    void choose_draft_reports_a_failed_rebuild();
    void choose_export_data();
    void choose_export();
    void choose_meta_target();
    void invalid_start_data();
    void invalid_start();
    void statuses_arrive_in_order();
    void boxes_are_shown_by_the_ui_thread();
    void closing_the_tab_while_a_run_waits();
    void conflict_question_round_trip();
    void progress_window_after_a_delay_and_cancel();
    void qt_conflict_question();
    void qt_file_picker_returns_the_shortcuts();
    // Must stay last: the registry is quitting afterwards.
    void shutdown_releases_waiting_workers();
};

// `checks` holds the check boxes' texts in the order of check_boxes. The same order gives the
// positions in restores_booleans_data.
void TestToolFrame::first_build_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("path_label");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QString>("button");
    QTest::newRow("pack") << "打包草稿" << "pack_setting" << "导出路径："
                          << QStringList{"仅导出索引", "打包为单文件", "完成后打开文件", "记住导出路径", "写入后校验"} << "一键导出";
    QTest::newRow("import") << "导入草稿" << "unpack_setting" << "素材路径："
                            << QStringList{"仅导入索引", "保存打开路径"} << "一键导入";
    QTest::newRow("subtitles") << "导出字幕" << "extittle_setting" << "导出路径："
                               << QStringList{"导出SRT字幕", "导出LRC歌词", "连同字体导出", "记住导出路径"} << "一键导出";
    QTest::newRow("voice") << "导出配音" << "exvoice_setting" << "导出路径："
                           << QStringList{"完成后打开文件", "记住导出路径"} << "一键导出";
}

// Builds each tab over a config without its section. The header pattern allows a carriage return
// before the line's end, because a multiline "$" matches only in front of the newline and would
// miss a file with Windows line endings.
void TestToolFrame::first_build()
{
    QFETCH(QString, title);
    QFETCH(QString, section);
    QFETCH(QString, path_label);
    QFETCH(QStringList, checks);
    QFETCH(QString, button);
    TabFixture f;
    // A marker for the rebuild of the shortcut folder: it vanishes when an export tab is built and
    // survives when the import tab is.
    testutil::write_file(f.store->preview_dir() / "stale.lnk", "x");
    auto tab = make_tab(title, f);

    // The missing section was added, empty, and written at once.
    QVERIFY(QString::fromStdString(f.config())
                .contains(QRegularExpression("^\\[" + section + "\\]\\r?$", QRegularExpression::MultilineOption)));
    QVERIFY(f.section_lines(section).isEmpty());
    QCOMPARE(check_texts(*tab), checks);
    QCOMPARE(check_states(*tab), QList<bool>(checks.size(), false));
    QCOMPARE(tab->export_button->text(), button);
    QCOMPARE(tab->draft_button->text(), QString("选取草稿"));
    QCOMPARE(tab->path_button->text(), QString("选择路径"));
    QVERIFY(!tab->draft_comb->isEditable());
    QVERIFY(tab->path_comb->isEditable());
    // The row's label is looked up by its text among all labels of the tab, so its place in the
    // layout does not matter.
    bool label_found = false;
    for (auto* l : tab->findChildren<QLabel*>()) label_found |= l->text() == path_label;
    QVERIFY(label_found);

    // The import tab starts with "metas" under the Cache folder as its target, which must also
    // exist on disk by now, and with "Desktop" as its one draft entry. The export tabs start with
    // the Desktop as path and no draft.
    if (tab->imports()) {
        const QString metas = q(f.env.cache) + "/metas";
        QCOMPARE(items(tab->path_comb), QStringList{metas});
        QCOMPARE(tab->path_comb->currentText(), metas);
        QVERIFY(fs::is_directory(f.env.cache / "metas"));
        QCOMPARE(items(tab->draft_comb), QStringList{"Desktop"});
        QCOMPARE(tab->draft_comb->currentText(), QString("Desktop"));
        QVERIFY(fs::exists(f.store->preview_dir() / "stale.lnk"));  // no rebuild in the import tab
    } else {
        QCOMPARE(items(tab->path_comb), QStringList{q(f.env.desktop)});
        QCOMPARE(tab->path_comb->currentText(), q(f.env.desktop));
        QCOMPARE(tab->draft_comb->count(), 0);
        QVERIFY(!fs::exists(f.store->preview_dir() / "stale.lnk"));  // the shortcut folder was rebuilt
    }
}

// The import tab keeps its list under import_path, the three export tabs under export_path.
void TestToolFrame::restores_remembered_list_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::newRow("pack") << "打包草稿" << "pack_setting" << "export_path";
    QTest::newRow("import") << "导入草稿" << "unpack_setting" << "import_path";
    QTest::newRow("subtitles") << "导出字幕" << "extittle_setting" << "export_path";
    QTest::newRow("voice") << "导出配音" << "exvoice_setting" << "export_path";
}

void TestToolFrame::restores_remembered_list()
{
    QFETCH(QString, title);
    QFETCH(QString, section);
    QFETCH(QString, key);
    TabFixture f;
    // A folder holding a comma stays one entry.
    const std::string a = (f.env.base / "Shoot, day 1").string();
    // With A = ".../Shoot, day 1" the stored text is "A,desk,A". Cut at each comma it would fall
    // into five pieces, two of them starting with a blank; the tab must read it as three paths and
    // keep two, {A, desk}.
    const std::string desk = f.env.desktop.string();
    // The remember box is clear: the stored list still comes back. It holds A
    // twice and the Desktop, which the tab lists already: each stands once, and
    // opening the toolbox three times adds nothing. Another tab's list has no effect.
    const std::string stored = a + "," + desk + "," + a;
    // Appended to the fixture's own config, so the paths it needs stay in place. The last section
    // uses the key export_path too, with a value that must not turn up in the tab's list.
    testutil::write_file(f.store->config_path(),
                         f.config() + "[" + section.toStdString() + "]\nis_remember = False\nis_save = False\n" +
                             key.toStdString() + " = " + stored + "\n\n[other_setting]\nexport_path = /elsewhere\n\n");
    // `f.lists` outlives each tab made in the loop, so an entry added twice would pile up from one
    // opening to the next.
    for (int opening = 0; opening < 3; ++opening) {
        auto tab = make_tab(title, f);
        clip::TabState& st = tab->lists();
        // In the import tab the stored list goes to import_path, while the path box still shows
        // the metas folder. In the export tabs the list fills the box itself, with the first
        // stored path selected.
        if (tab->imports()) {
            QCOMPARE(st.import_path, (std::vector<std::string>{a, desk}));
            QCOMPARE(tab->path_comb->currentText(), q(f.env.cache) + "/metas");
        } else {
            QCOMPARE(st.paths, (std::vector<std::string>{a, desk}));
            QCOMPARE(items(tab->path_comb), (QStringList{QString::fromStdString(a), q(f.env.desktop)}));
            QCOMPARE(tab->path_comb->currentText(), QString::fromStdString(a));
        }
    }
    // Nothing was written over the stored list.
    QVERIFY(f.section_lines(section).contains(key + " = " + QString::fromStdString(stored)));
}

// The rows pin down how a value is read: only the exact word True sets a box, so "yes" and "true"
// leave it clear. Key names ignore case (IS_LRC works), a missing key means clear, and a key in
// another tab's section does not count.
void TestToolFrame::restores_booleans_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<bool>>("states");
    // The states stand for is_only, is_zip, is_open, is_remember and is_verify: "yes" in third
    // place gives false, the rest follow their words.
    QTest::newRow("pack") << "打包草稿"
                          << "[pack_setting]\nis_only = True\nis_zip = False\nis_open = yes\nis_remember = True\nis_verify = True\n"
                          << QList<bool>{true, false, false, true, true};
    QTest::newRow("import") << "导入草稿" << "[unpack_setting]\nis_save = True\n" << QList<bool>{false, true};
    // Only the second and third boxes have a key here, so the first and the last show what a
    // missing key gives.
    QTest::newRow("subtitles") << "导出字幕" << "[extittle_setting]\nIS_LRC = True\nis_font = False\n"
                               << QList<bool>{false, true, false, false};
    QTest::newRow("voice") << "导出配音" << "[exvoice_setting]\nis_open = True\nis_remember = true\n"
                           << QList<bool>{true, false};
    QTest::newRow("other section") << "导出配音" << "[pack_setting]\nis_open = True\n" << QList<bool>{false, false};
}

void TestToolFrame::restores_booleans()
{
    QFETCH(QString, title);
    QFETCH(QString, stored);
    QFETCH(QList<bool>, states);
    TabFixture f;
    // Written before the tab is made, since the boxes are set while it is being built.
    testutil::write_file(f.store->config_path(), f.config() + stored.toStdString() + "\n");
    auto tab = make_tab(title, f);
    QCOMPARE(check_states(*tab), states);
}

// What was chosen lives in the lists passed to the tab, not in the tab: a second tab over the same
// lists finds the groups of the first, and one over other lists does not.
void TestToolFrame::lists_outlive_the_toolbox()
{
    TabFixture f;
    f.env.make_draft("a");
    {
        ExVoice first(nullptr, f.message.get(), *f.store, f.lists);
        f.enqueue_shortcuts({"a"});
        first.choose_draft();
        QCOMPARE(items(first.draft_comb), QStringList{"a"});
    }
    // `first` is gone by now, and only `f.lists` carries its group over. The group is there
    // although the export tab's draft box starts empty.
    ExVoice second(nullptr, f.message.get(), *f.store, f.lists);
    QCOMPARE(second.draft_comb->count(), 0);  // empty until the next choice
    QCOMPARE(second.lists().groups.size(), std::size_t(1));

    // Another store (another working directory) with lists of its own starts afresh.
    QTemporaryDir other_dir;
    // A whole second host with its own config, store and lists. Only the status label is shared
    // with the tabs above.
    testutil::HostEnv other(other_dir.path().toStdString());
    other.write_config();
    clip::PathManager other_store(other.workdir, other.desktop.string());
    clip::TabLists other_lists;
    ExVoice elsewhere(nullptr, f.message.get(), other_store, other_lists);
    QCOMPARE(items(elsewhere.path_comb), QStringList{q(other.desktop)});
    QVERIFY(elsewhere.lists().groups.empty());
    // Building the tab over the other lists must not have emptied or changed these.
    QCOMPARE(second.lists().groups.size(), std::size_t(1));

    // The import tab offers all its groups at once, the newest selected.
    {
        UnpackDraft one(nullptr, f.message.get(), *f.store, f.lists);
        auto& st = one.lists();
        // Put in front because the newest group comes first. `st` has to be a reference: a copy
        // would die with this block and `two` would not see the group.
        st.groups.insert(st.groups.begin(), clip::DraftGroup{"/x/p/Trip"});
    }
    UnpackDraft two(nullptr, f.message.get(), *f.store, f.lists);
    // A group is listed by the last part of its path, "/x/p/Trip" as "Trip", ahead of the standing
    // "Desktop" entry.
    QCOMPARE(items(two.draft_comb), (QStringList{"Trip", "Desktop"}));
    QCOMPARE(two.draft_comb->currentText(), QString("Trip"));
}

// Each picked file makes a group of itself followed by those before it, and each new group goes to
// the front. Picking a, b, c gives "a", then "b,a", then "c,b,a", so the full choice ends up on
// top and selected.
void TestToolFrame::choose_draft_makes_growing_groups()
{
    TabFixture f;
    for (auto n : {"a", "b", "c"}) f.env.make_draft(n);
    ExTittle tab(nullptr, f.message.get(), *f.store, f.lists);
    f.enqueue_shortcuts({"a", "b", "c"});
    tab.choose_draft();

    const auto picks = f.dialogs.boxes("pick_files");
    QCOMPARE(picks.size(), 1);
    QCOMPARE(picks[0].title, QString("请选择你想要导出的草稿"));
    // The fake records the start folder and the filter in one text, joined by "|". The folder is
    // expected absolute and normalized.
    QCOMPARE(picks[0].text, q(fs::absolute(f.store->preview_dir()).lexically_normal()) + "|快捷方式 (*.lnk *link)");
    QCOMPARE(items(tab.draft_comb), (QStringList{"c,b,a", "b,a", "a"}));
    QCOMPARE(tab.draft_comb->currentText(), QString("c,b,a"));
    // The shortcuts' targets, in the system's own separators.
    auto draft = [&](const char* name) { return clip::from_path(f.env.draft_root / name); };
    // Front of the list means the newest group, whose own members run from the last pick to the
    // first.
    QCOMPARE(tab.lists().groups.front(), (clip::DraftGroup{draft("c"), draft("b"), draft("a")}));
    QCOMPARE(f.status(), QString("草稿选取完毕！"));

    // A cancelled picker adds nothing.
    tab.choose_draft();
    // No second answer was queued, so the picker came back with nothing. The three entries stay
    // and no warning appears.
    QCOMPARE(tab.draft_comb->count(), 3);
    QVERIFY(f.dialogs.boxes("warning").isEmpty());
}

// The pack tab words its warning differently from the other two. The import tab has no row here.
void TestToolFrame::choose_draft_stops_at_a_file_from_elsewhere_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("warning");
    QTest::newRow("pack") << "打包草稿" << "请在默认打开的位置内选取！";
    QTest::newRow("subtitles") << "导出字幕" << "你选择的文件有误！";
    QTest::newRow("voice") << "导出配音" << "你选择的文件有误！";
}

void TestToolFrame::choose_draft_stops_at_a_file_from_elsewhere()
{
    QFETCH(QString, title);
    QFETCH(QString, warning);
    TabFixture f;
    for (auto n : {"a", "c"}) f.env.make_draft(n);
    const fs::path stray = f.env.base / "elsewhere" / "x.lnk";
    fs::create_directories(stray.parent_path());
    // The stray shortcut points at a real draft, so nothing but the place it lies in can make the
    // tab refuse it.
    clip::write_shortcut(stray, (f.env.draft_root / "c").string());
    auto tab = make_tab(title, f);
    // The bad file stands between two good ones to show where the loop stops: "a" is already a
    // group and stays, "c" is never reached. Skipping the bad file would give "c,a" as well, and
    // refusing the whole choice would give nothing.
    f.dialogs.files.enqueue({QString::fromStdString(f.lnk("a")), q(stray), QString::fromStdString(f.lnk("c"))});
    tab->choose_draft();

    QCOMPARE(items(tab->draft_comb), QStringList{"a"});
    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("操作有误"));
    QCOMPARE(w[0].text, warning);
}

void TestToolFrame::choose_draft_reports_a_failed_rebuild()
{
    TabFixture f;
    ExVoice tab(nullptr, f.message.get(), *f.store, f.lists);
    // The rebuild starts with a reload, which fails on a config.ini that is a folder.
    fs::remove(f.store->config_path());
    // A folder under the file's name makes the read fail on any system, without touching
    // permissions.
    fs::create_directories(f.store->config_path());
    tab.choose_draft();
    QCOMPARE(f.dialogs.boxes("error").size(), 1);
    QCOMPARE(f.dialogs.boxes("error")[0].title, QString(clip::kFailureTitle));
    QVERIFY(f.dialogs.boxes("pick_files").isEmpty());  // the picker never opened
}

// The words name cases, not paths, because the real paths exist only once the fixture is made in
// choose_export. "cancel" queues no answer there.
void TestToolFrame::choose_export_data()
{
    QTest::addColumn<QString>("answer");  // "cache", "cancel", "missing", "file", "good"
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("a cache folder") << "cache";
    QTest::newRow("a cache folder in the picker's separators") << "cache, picker's separators";
    QTest::newRow("not existing") << "missing";
    QTest::newRow("a file") << "file";
    QTest::newRow("a good folder") << "good";
}

void TestToolFrame::choose_export()
{
    // The folder picked must exist, must be a folder and must not be the Cache folder. A cancelled
    // picker ends in the same warning as a bad choice.
    QFETCH(QString, answer);
    TabFixture f;
    PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    const fs::path good = f.env.base / "Out";
    fs::create_directories(good);
    testutil::write_file(f.env.base / "plain.txt", "x");
    if (answer == "cache") f.dialogs.folders.enqueue(q(f.env.cache));
    // Qt's pickers on Windows give "/" where the store holds "\\".
    if (answer == "cache, picker's separators") f.dialogs.folders.enqueue(QDir::fromNativeSeparators(q(f.env.cache)));
    if (answer == "missing") f.dialogs.folders.enqueue(q(f.env.base / "nowhere"));
    if (answer == "file") f.dialogs.folders.enqueue(q(f.env.base / "plain.txt"));
    if (answer == "good") f.dialogs.folders.enqueue(q(good));
    tab.choose_export();

    const auto pick = f.dialogs.boxes("pick_folder");
    QCOMPARE(pick.size(), 1);
    QCOMPARE(pick[0].title, QString("请选择导出位置"));
    // The picker opens at the path the tab shows, here the Desktop.
    QCOMPARE(pick[0].text, q(f.env.desktop));
    if (answer == "good") {
        // The new folder goes in front of the Desktop and becomes the selected one.
        QCOMPARE(items(tab.path_comb), (QStringList{q(good), q(f.env.desktop)}));
        QCOMPARE(tab.path_comb->currentText(), q(good));
        QCOMPARE(f.status(), QString("导出路径选择完毕！"));
        QVERIFY(f.dialogs.boxes("warning").isEmpty());
    } else {
        const auto w = f.dialogs.boxes("warning");
        QCOMPARE(w.size(), 1);
        QCOMPARE(w[0].title, QString("发生错误"));
        QCOMPARE(w[0].text, QString("请选择合适的文件夹！"));
        // After a refusal the path list and the status are both as they were before the picker
        // opened.
        QCOMPARE(items(tab.path_comb), QStringList{q(f.env.desktop)});
        QCOMPARE(f.status(), QString("等待中..."));
    }
}

void TestToolFrame::choose_meta_target()
{
    TabFixture f;
    UnpackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
    const fs::path media = f.env.base / "Media";
    fs::create_directories(media);
    // A folder outside the Cache is accepted, although the picker itself opens at the Cache
    // folder.
    f.dialogs.folders.enqueue(q(media));
    tab.choose_meta_target();
    const auto pick = f.dialogs.boxes("pick_folder");
    QCOMPARE(pick[0].title, QString("请选择一个地址用于存放本地素材"));
    QCOMPARE(pick[0].text, q(f.env.cache));
    // The chosen folder goes first and the metas entry stays below it.
    QCOMPARE(items(tab.path_comb), (QStringList{q(media), q(f.env.cache) + "/metas"}));
    QCOMPARE(f.status(), QString("素材位置选择完毕"));

    // The Cache folder itself is refused.
    f.dialogs.folders.enqueue(q(f.env.cache));
    tab.choose_meta_target();
    QCOMPARE(f.dialogs.boxes("warning").size(), 1);
    // Still the two entries from the first choice: a refused folder is not added.
    QCOMPARE(tab.path_comb->count(), 2);
}

// Each row makes one thing invalid, the draft or the path. `choose` picks a draft first where the
// path alone should be at fault; the import tab needs none, as it lists "Desktop" from the start.
void TestToolFrame::invalid_start_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");  // "" keeps the path box; a text is typed into it
    QTest::addColumn<bool>("choose");
    QTest::newRow("empty draft box") << "导出配音" << QString() << false;
    QTest::newRow("missing typed folder") << "导出字幕" << "/no/such/folder" << true;
    QTest::newRow("typed file") << "打包草稿" << "FILE" << true;
    QTest::newRow("empty path box") << "导出配音" << "EMPTY" << true;
    QTest::newRow("import, missing folder") << "导入草稿" << "/no/such/folder" << false;
}

void TestToolFrame::invalid_start()
{
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(bool, choose);
    TabFixture f;
    f.env.make_draft("a");
    auto tab = make_tab(title, f);
    if (choose) {
        f.enqueue_shortcuts({"a"});
        tab->choose_draft();
    }
    if (path == "FILE") {
        testutil::write_file(f.env.base / "plain.txt", "x");
        // The file's path is known only now that the fixture exists, so the row carries the word
        // FILE in its place.
        path = q(f.env.base / "plain.txt");
    }
    if (path == "EMPTY") path = "";
    // Tested with isNull() and not isEmpty(): a null text leaves the folder the tab filled in by
    // itself, while an empty text that is not null still has to be typed into the box.
    if (!path.isNull()) tab->path_comb->setEditText(path);
    // Taken after the draft was chosen, so that only what start_operation() writes could make a
    // difference.
    const std::string before = f.config();
    tab->start_operation();
    // The warning is raised from a worker, so nothing can be checked before the run has ended and
    // its box has been served.
    QVERIFY(f.wait_idle());

    const auto w = f.dialogs.boxes("warning");
    QCOMPARE(w.size(), 1);
    QCOMPARE(w[0].title, QString("路径无效"));
    QCOMPARE(w[0].text, QString("请检查路径是否存在！"));
    QVERIFY(f.dialogs.boxes("error").isEmpty());
    QCOMPARE(f.config(), before);  // nothing saved
}

// After each status the worker posts a function that notes what the label shows at that moment. If
// statuses and posted functions keep one common order, note i reads "i=i"; a status overtaken by a
// later one would give a pair such as "5=6".
void TestToolFrame::statuses_arrive_in_order()
{
    QLabel label;
    UiBridge bridge(&label, nullptr);
    QStringList seen;
    Workers::start([&] {
        for (int i = 0; i < 200; ++i) {
            bridge.status(std::to_string(i));
            // `i` is captured by value because the loop has moved on by the time the function
            // runs. `seen` and `label` are touched on the user-interface thread alone.
            ui::post([&, i] { seen << QString::number(i) + "=" + label.text(); });
        }
    });
    QTRY_COMPARE(Workers::running(), std::size_t(0));
    // A second wait is needed: the worker may have ended while its posted functions are still
    // queued.
    QTRY_COMPARE(seen.size(), 200);
    for (int i = 0; i < 200; ++i) QCOMPARE(seen[i], QString::number(i) + "=" + QString::number(i));
}

// A worker that asks for a box waits until the user-interface thread has shown it, and the box
// gets the bridge's owner as its parent.
void TestToolFrame::boxes_are_shown_by_the_ui_thread()
{
    ThreadDialogs dialogs;
    Dialogs::install(&dialogs);
    QWidget owner;
    UiBridge bridge(nullptr, &owner);
    std::atomic<bool> returned{false};
    Workers::start([&] {
        bridge.warning("标题", "内容");
        returned = true;
    });
    // This has to be a waiting check, because it handles events meanwhile. A plain wait would
    // block the thread that must show the box, and the worker with it.
    QTRY_VERIFY(returned.load());
    QCOMPARE(dialogs.box_thread.load(), QThread::currentThread());
    QVERIFY(dialogs.had_parent.load());
    QCOMPARE(dialogs.boxes("warning").size(), 1);
    QCOMPARE(dialogs.boxes("warning")[0].text, QString("内容"));
    QTRY_COMPARE(Workers::running(), std::size_t(0));
    // The fake is a local object, so it is taken out before it goes. With null installed, Qt's own
    // dialogs answer again.
    Dialogs::install(nullptr);
}

void TestToolFrame::closing_the_tab_while_a_run_waits()
{
    TabFixture f;
    ThreadDialogs dialogs;
    // Takes the place of the fixture's own fake, to learn which parent the box was given.
    Dialogs::install(&dialogs);
    auto tab = std::make_unique<ExVoice>(nullptr, f.message.get(), *f.store, f.lists);
    tab->start_operation();  // empty draft box: the run will show "路径无效"
    // The toolbox goes away before the user-interface thread has shown the box.
    tab.reset();
    // The status label goes as well, so the run is left with neither its tab nor its label and
    // must still end.
    f.message.reset();
    QVERIFY(f.wait_idle());
    // The box is not dropped with the tab: the worker waits for it, so it is shown all the same,
    // only without a parent.
    QCOMPARE(dialogs.boxes("warning").size(), 1);
    QVERIFY(!dialogs.had_parent.load());  // shown without a parent
    // The fixture's fake goes back in before the local one is destroyed, which happens ahead of
    // `f` itself.
    Dialogs::install(&f.dialogs);
}

void TestToolFrame::conflict_question_round_trip()
{
    FakeDialogs dialogs;
    dialogs.conflicts.enqueue({clip::ConflictAnswer::Skip, true});
    Dialogs::install(&dialogs);
    UiBridge bridge(nullptr, nullptr);
    clip::ConflictReply reply;
    // `reply` is written by the worker and read only after running() has dropped to 0, so it needs
    // no lock.
    Workers::start([&] { reply = bridge.ask_conflict(clip::ConflictKind::ReplaceFile, "/s/a", "/t/a"); });
    QTRY_COMPARE(Workers::running(), std::size_t(0));
    QVERIFY(reply.answer == clip::ConflictAnswer::Skip);
    QVERIFY(reply.apply_to_all);
    // The fake records the source path as the title of a conflict box.
    QCOMPARE(dialogs.boxes("conflict")[0].title, QString("/s/a"));
    Dialogs::install(nullptr);
}

// The bridge opens its window only once a copy has lasted a while, and a click on cancel makes the
// next report return false. A report whose elapsed time is lower than the last one belongs to a
// new copy and starts afresh.
void TestToolFrame::progress_window_after_a_delay_and_cancel()
{
    QWidget owner;
    UiBridge bridge(nullptr, &owner);
    // 1: go on, 0: cancelled, -1: no answer in time.
    auto report = [&](double s, std::uint64_t done) {
        std::atomic<int> r{-1};
        // Sent from a worker, as real copies do. The four values are the file, the bytes done, the
        // bytes in all and the seconds since the copy began.
        Workers::start([&] { r = bridge.progress({"/src/movie.mp4", done, 1000, s}) ? 1 : 0; });
        if (!QTest::qWaitFor([&] { return r.load() >= 0 && Workers::running() == 0; })) return -1;
        // One more round of events, so that window changes queued by the report are done before
        // the caller looks.
        QCoreApplication::processEvents();
        return r.load();
    };
    QCOMPARE(report(0.2, 100), 1);
    QVERIFY(!progress_window());  // a short copy shows no window
    // The delay lies somewhere between 0.2 and 1.3 seconds; the test fixes no exact value.
    QCOMPARE(report(1.3, 400), 1);
    ProgressDialog* d = progress_window();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QVERIFY(d->file_label()->text().contains("movie.mp4"));
    // 400 of 1000 bytes shows as 400 on the bar.
    QCOMPARE(d->bar()->value(), 400);

    // The click by itself returns nothing to the worker. It is remembered and answered at the next
    // report.
    d->cancel_button()->click();
    QCOMPARE(report(1.6, 500), 0);  // the user's abort
    // The next copy call (its clock starts again) is not cancelled.
    QCOMPARE(report(0.1, 10), 1);
    QTRY_VERIFY(!progress_window());
    QCOMPARE(report(2.0, 500), 1);
    QVERIFY(progress_window());
    // Ends the window without waiting for another report.
    bridge.finish();
    QTRY_VERIFY(!progress_window());
}

void TestToolFrame::qt_conflict_question()
{
    // Null selects the real Qt dialogs, which the polling helper then answers.
    Dialogs::install(nullptr);
    QStringList buttons;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        for (auto* b : box->buttons()) buttons << b->text();
        // Ticked before the click, because the click closes the box and with it the chance to
        // change the reply.
        box->checkBox()->setChecked(true);
        for (auto* b : box->buttons())
            if (b->text() == "跳过") b->click();
    });
    const auto reply = Dialogs::current().ask_conflict(nullptr, clip::ConflictKind::ReplaceFile, "/s/a.mp4", "/t/a.mp4");
    QVERIFY(reply.answer == clip::ConflictAnswer::Skip);
    QVERIFY(reply.apply_to_all);
    // Replacing a file offers replace, skip and cancel. Merging appears only in the folder
    // question further down.
    QCOMPARE(buttons.size(), 3);
    for (auto t : {"替换", "跳过", "取消"}) QVERIFY(buttons.contains(t));

    // Closing the window without pressing a button must count as cancel, and for this one question
    // only.
    when_shown<QMessageBox>([](QMessageBox* box) { box->close(); });
    const auto closed = Dialogs::current().ask_conflict(nullptr, clip::ConflictKind::MergeFolder, "/s/d", "/t/d");
    QVERIFY(closed.answer == clip::ConflictAnswer::Cancel);
    QVERIFY(!closed.apply_to_all);
    // An existing media folder can be replaced whole or merged into.
    buttons.clear();
    when_shown<QMessageBox>([&](QMessageBox* box) {
        for (auto* b : box->buttons()) buttons << b->text();
        for (auto* b : box->buttons())
            if (b->text() == "合并") b->click();
    });
    const auto merged = Dialogs::current().ask_conflict(nullptr, clip::ConflictKind::ReplaceFolder, "/s/meta", "/t/Trip");
    QVERIFY(merged.answer == clip::ConflictAnswer::Merge);
    // The three buttons of the file question plus merge.
    QCOMPARE(buttons.size(), 4);
    for (auto t : {"替换", "合并", "跳过", "取消"}) QVERIFY(buttons.contains(t));
}

// Checks that the picker is told not to follow links. If it did, a shortcut to a folder would open
// that folder and the caller would never receive the .lnk file.
void TestToolFrame::qt_file_picker_returns_the_shortcuts()
{
    Dialogs::install(nullptr);
    QTemporaryDir dir;
    const fs::path target = fs::path(dir.path().toStdString()) / "Trip";
    fs::create_directories(target);
    const fs::path link = fs::path(dir.path().toStdString()) / "Trip.lnk";
    clip::write_shortcut(link, target.string());  // comes back as itself, not as its target
    // Both start at values the dialog has to overturn where it matters: `resolves` begins as true,
    // so the last check also fails if no dialog was ever seen.
    bool qt_own = false, resolves = true;
    when_shown<QFileDialog>([&](QFileDialog* d) {
        qt_own = d->testOption(QFileDialog::DontUseNativeDialog);
        resolves = !d->testOption(QFileDialog::DontResolveSymlinks);
#ifdef Q_OS_WIN
        // Offscreen has no shell dialog, and Qt's own, standing in, would open
        // the shortcut as its folder: the choice itself is made in the shell's
        // dialog by the real-window check under Wine.
        QMetaObject::invokeMethod(d, "reject");
#else
        // Typed, as a user would: selectFile() leaves the name box alone
        // once that box has the focus, which the shown dialog gives it.
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name) name->setText(q(link.filename()));
        // Called by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(d, "accept");
#endif
    });
    // Blocks until the callback above has accepted or rejected the dialog.
    const QStringList files = Dialogs::current().pick_files(nullptr, "请选择你想要导出的草稿", dir.path(), "快捷方式 (*.lnk *link)");
#ifdef Q_OS_WIN
    // The shell's dialog returns .lnk files when told not to follow links.
    QVERIFY(!qt_own);
    QVERIFY(files.isEmpty());
#else
    QVERIFY(qt_own);
    QCOMPARE(files, QStringList{q(link)});
#endif
    QVERIFY(!resolves);
}

// Two workers are held in the two ways a run can be: one waits for a box, the other reports
// progress without end. Shutdown has to free the first without its box being shown and make the
// second's reports return false.
void TestToolFrame::shutdown_releases_waiting_workers()
{
    FakeDialogs dialogs;
    Dialogs::install(&dialogs);
    UiBridge bridge(nullptr, nullptr);
    std::atomic<bool> box_returned{false};
    std::atomic<int> reports{0};
    Workers::start([&] {
        bridge.warning("a", "b");  // never served: the user-interface thread is shutting down
        box_returned = true;
    });
    // The loop has no other way out than a false answer from progress(), so it ends only if
    // shutdown reaches the reporter.
    Workers::start([&] {
        while (bridge.progress({"/x", 1, 2, 5.0})) ++reports;
    });
    // No event processing here: the box stays unserved, as when the program quits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Called on the thread that would have to show the box, so waiting here for the box to be
    // answered would never end.
    Workers::shutdown();  // must not hang
    QVERIFY(box_returned.load());
    QCOMPARE(Workers::running(), std::size_t(0));
    // The answer stays false after shutdown, so a late report cannot keep a copy going.
    QVERIFY(!bridge.progress({"/x", 1, 2, 5.0}));
    Dialogs::install(nullptr);
}

// Creates the QApplication and runs the slots in declared order, which is what keeps the shutdown
// test last.
QTEST_MAIN(TestToolFrame)
#include "tst_gui_toolframe.moc"
