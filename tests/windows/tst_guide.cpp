// The path setup window and the toolbox it opens, driven offscreen.
#include "host/pathmanager.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "windows/tablists.h"
#include "host/installation.h"
#include "fakedialogs.h"
#include "testutil.h"
#include "windows/elidedlineedit.h"
#include "windows/guide.h"
#include "windows/tabtable.h"
#include "windows/workframe.h"

#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWindow>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "patientwaits.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using testutil::HostEnv;

class TestGuide : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Declared after tmp, so it is destroyed before the folder its paths point into.
    std::unique_ptr<HostEnv> env;
    // Dialogs holds only a raw pointer to this object, so cleanup() uninstalls it before the next
    // init() replaces it.
    std::unique_ptr<FakeDialogs> dialogs;
    std::unique_ptr<clip::TabLists> lists;  // the program's tab lists, new for each test
    QString old_cwd;

    // A store on this test's work folder. Tests that need the history loaded beforehand call
    // read_path() on it themselves.
    std::unique_ptr<clip::PathManager> store()
    {
        return std::make_unique<clip::PathManager>(env->workdir, env->desktop.string());
    }
    // True only when all five controls can be used: the three folder buttons, the automatic search
    // and the submit button.
    static bool enabled(const Guide& g)
    {
        for (int k = 0; k < 3; ++k)
            if (!g.buttons[k]->isEnabled()) return false;
        return g.auto_button->isEnabled() && g.submit_button->isEnabled();
    }
    // Runs the start-up worker to its end.
    void run_startup(Guide& g)
    {
        // Must come before start(): it keeps the search within the temporary tree, so folders on
        // the real machine cannot change the result.
        g.set_search_roots([this] { return std::vector<std::string>{env->base.string()}; });
        g.start();
        g.wait_for_workers();
    }

private slots:
    // The machine's processes never count: a host editor may run elsewhere.
    void initTestCase() { clip::platform::set_process_list(std::vector<std::string>{}); }
    void init()
    {
        // The order matters: the host tree is built inside the temporary folder, and the current
        // folder can move to the work folder only once that exists.
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<HostEnv>(tmp->path().toStdString());
        dialogs = std::make_unique<FakeDialogs>();
        lists = std::make_unique<clip::TabLists>();
        Dialogs::install(dialogs.get());
        old_cwd = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(env->workdir.string()));
    }
    void cleanup()
    {
        // Qt Test calls cleanup() after a failed test too, so a failure leaves neither the fake
        // dialogs nor the changed current folder to the next test.
        Dialogs::install(nullptr);
        QDir::setCurrent(old_cwd);
    }

    void firstRunAnsweredOkSearches()
    {
        auto p = store();
        QVERIFY(!p->read_path());  // creates config.ini
        Guide g(*p, *lists);
        // The question comes up during run_startup(), so its answer has to be waiting in the queue
        // by then.
        dialogs->answers.enqueue(true);
        run_startup(g);
        QCOMPARE(dialogs->boxes("ok_cancel").size(), 1);
        QCOMPARE(dialogs->boxes("ok_cancel")[0].text, QStringLiteral("缺少历史记录，是否使用自动搜索？"));
        QCOMPARE(g.message->text(), QStringLiteral("已找到历史记录！"));
        QVERIFY(enabled(g));
        QCOMPARE(g.combs[0]->currentText().toStdString(), env->draft_root.string());
        QCOMPARE(g.combs[1]->currentText().toStdString(), env->cache.string());
        QCOMPARE(g.combs[2]->currentText().toStdString(), env->resources.string());
        // The bar ends at the same value as in completeHistory(), whether the folders came from a
        // search or from the history.
        QCOMPARE(g.progress_value(), 120);
        // the search saved what it found
        QVERIFY(testutil::read_file(env->workdir / "config.ini").find(env->cache.string()) != std::string::npos);
    }

    void firstRunAnsweredCancel()
    {
        auto p = store();
        Guide g(*p, *lists);
        dialogs->answers.enqueue(false);
        run_startup(g);
        QCOMPARE(g.message->text(), QStringLiteral("请点击相应按钮来选取路径..."));
        QVERIFY(enabled(g));
        // A refused search must also stop the bar, and the boxes keep their waiting text because
        // no folder was chosen.
        QVERIFY(!g.bar_running());  // nothing runs any more
        for (int k = 0; k < 3; ++k) QCOMPARE(g.combs[k]->currentText(), QStringLiteral("等待输入路径..."));
    }

    void searchMissingAKindStillEnablesControls()
    {
        // Removed before the search, which then finds two kinds out of three. The message must
        // name the missing one and leave Cache out.
        fs::remove_all(env->resources);
        auto p = store();
        Guide g(*p, *lists);
        dialogs->answers.enqueue(true);
        run_startup(g);
        QVERIFY(enabled(g));
        QVERIFY(!g.bar_running());
        QVERIFY(g.message->text().contains(QStringLiteral("Resources")));
        QVERIFY(!g.message->text().contains(QStringLiteral("Cache")));
    }

    void completeHistory()
    {
        env->write_config();
        auto p = store();
        Guide g(*p, *lists);
        run_startup(g);
        // No answer was queued: with a complete history the window asks nothing.
        QVERIFY(dialogs->calls.isEmpty());
        QCOMPARE(g.message->text(), QStringLiteral("已找到历史记录！"));
        QVERIFY(enabled(g));
        QCOMPARE(g.progress_value(), 120);
    }

    void historyWhoseFolderIsGone()
    {
        env->write_config();
        // The history still names this folder, so reading config.ini alone is not enough: the
        // window has to notice that the folder no longer exists.
        fs::remove_all(env->cache);
        auto p = store();
        Guide g(*p, *lists);
        run_startup(g);
        QVERIFY(dialogs->calls.isEmpty());
        QVERIFY(enabled(g));  // never left in front of disabled buttons
        QVERIFY(!g.bar_running());
        QVERIFY(g.message->text().contains(QStringLiteral("Cache")));
        QVERIFY(!g.message->text().contains(QStringLiteral("Draft")));
    }

    // WORK and CACHE are placeholders, because Qt Test calls the data function before init() has
    // made the row's temporary tree. manualChoice() swaps them for real paths.
    void manualChoice_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled") << QString() << "retry_cancel" << "未选中任何目录";
        QTest::newRow("not a folder") << "/no/such/folder" << "retry_cancel" << "未选中任何目录";
        QTest::newRow("fails the rules") << "WORK" << "warning" << "您输入的Cache路径有误，\n请重新选择！";
        QTest::newRow("matches") << "CACHE" << "" << "";
    }
    void manualChoice()
    {
        QFETCH(QString, picked);
        QFETCH(QString, box);
        QFETCH(QString, text);
        if (picked == "WORK") picked = QString::fromStdString(env->workdir.string());
        if (picked == "CACHE") picked = QString::fromStdString(env->cache.string());
        auto p = store();
        Guide g(*p, *lists);
        // The cancelled row queues nothing, so the picker has no folder to give back.
        if (!picked.isEmpty()) dialogs->folders.enqueue(picked);
        g.manual_search(QStringLiteral("Cache"), 1);
        QCOMPARE(dialogs->boxes("pick_folder")[0].title, QStringLiteral("选取Cache路径"));
        if (box.isEmpty()) {
            // The picker itself is recorded as a call, so a count of one means that no warning
            // followed it.
            QCOMPARE(dialogs->calls.size(), 1);
            QCOMPARE(p->first(1), picked.toStdString());
            QCOMPARE(g.combs[1]->currentText(), picked);
        } else {
            QCOMPARE(dialogs->boxes(box).size(), 1);
            QCOMPARE(dialogs->boxes(box)[0].text, text);
            // A refused folder must not reach the store, which started without any Cache folder.
            QVERIFY(p->list(1).empty());
        }
    }

    // Every row leaves a bad Resources path in place, yet the expected text names Draft or Cache:
    // the check goes in the order of the kinds and stops at the first failure.
    void submitWarnsAboutFirstFailingKindOnly_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("text");
        QTest::newRow("waiting text") << "等待输入路径..." << "等待输入路径..." << "请确认你输入的Draft路径是否存在！";
        QTest::newRow("empty") << "" << "" << "您输入的Draft路径有误，\n请重新选择！";
        QTest::newRow("cache fails rules") << "DRAFT" << "WORK" << "您输入的Cache路径有误，\n请重新选择！";
        QTest::newRow("cache missing") << "DRAFT" << "/no/such/Cache" << "请确认你输入的Cache路径是否存在！";
    }
    void submitWarnsAboutFirstFailingKindOnly()
    {
        QFETCH(QString, draft);
        QFETCH(QString, cache);
        QFETCH(QString, text);
        // Turns the placeholders into this test's paths and passes other text through, so the
        // waiting text reaches the box as it stands.
        auto fill = [this](QString t) {
            if (t == "DRAFT") return QString::fromStdString(env->draft_root.string());
            if (t == "WORK") return QString::fromStdString(env->workdir.string());
            return t;
        };
        auto p = store();
        // Creates config.ini, so that the comparison at the end has a file to start from.
        p->read_path();
        const std::string before = testutil::read_file(env->workdir / "config.ini");
        Guide g(*p, *lists);
        g.combs[0]->setEditText(fill(draft));
        g.combs[1]->setEditText(fill(cache));
        g.combs[2]->setEditText(QStringLiteral("/no/such/Resources"));
        g.submit();
        // One call in total, although two or three of the boxes hold bad paths.
        QCOMPARE(dialogs->calls.size(), 1);
        QCOMPARE(dialogs->calls[0].title, QStringLiteral("路径有误"));
        QCOMPARE(dialogs->calls[0].text, text);
        QVERIFY(!g.w);
        QCOMPARE(testutil::read_file(env->workdir / "config.ini"), before);  // nothing saved
        // In the two DRAFT rows the Draft check passed before Cache failed, so the store has that
        // folder first while config.ini stays untouched.
        if (draft == "DRAFT") QCOMPARE(p->first(0), env->draft_root.string());  // moved in memory
    }

    void submitOpensAFreshToolboxEachTime()
    {
        env->write_config();
        auto p = store();
        p->read_path();
        Guide g(*p, *lists);
        g.update_comb(5);
        g.submit();
        QVERIFY(dialogs->calls.isEmpty());
        QVERIFY(g.w);
        WorkFrame* first = g.w;
        QCOMPARE(first->windowTitle(), QStringLiteral("Cliptessa V2.56"));
        QCOMPARE(first->message->text(), QStringLiteral("等待中..."));
        QVERIFY(first->isModal());
        const auto& table = tab_table();
        QCOMPARE(first->notebook->count(), int(table.size()));
        for (int i = 0; i < first->notebook->count(); ++i)
            QCOMPARE(first->notebook->tabText(i), WorkFrame::centred(QString::fromUtf8(table[i].title)));
        QCOMPARE(first->notebook->currentIndex(), 0);
        QVERIFY(!QFile::exists(QStringLiteral("tmp.ico")));
        QVERIFY(!first->windowIcon().isNull());
        QVERIFY(!g.windowIcon().isNull());
        // submitted folders were saved
        QVERIFY(testutil::read_file(env->workdir / "config.ini").find("draft_path = " + env->draft_root.string()) !=
                std::string::npos);

        first->close();
        QTRY_VERIFY(!g.w);
        QCOMPARE(g.message->text(), QStringLiteral("路径提交成功！"));
        g.submit();
        QVERIFY(g.w);
        QCOMPARE(g.w->message->text(), QStringLiteral("等待中..."));
        g.w->close();
        QTRY_VERIFY(!g.w);
    }

    void arrowsBesideTheButtons()
    {
        env->write_config();
        auto p = store();
        Guide g(*p, *lists);
        g.update_comb(5);
        g.show();
        // Positions are read from the laid-out window, so it has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        for (int k = 0; k < 3; ++k) {
            QComboBox* box = g.combs[k];
            QStyleOptionComboBox opt;
            // The style works out the arrow's place from this option, so it has to describe the
            // box as it is drawn: editable, with all its parts.
            opt.initFrom(box);
            opt.editable = true;
            opt.subControls = QStyle::SC_All;
            const QRect arrow_local = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box);
            // An empty rectangle intersects nothing, so without this check the next one would pass
            // even if the style drew no arrow.
            QVERIFY(!arrow_local.isEmpty());
            // The style answers in the box's own coordinates; the arrow is moved to the window's
            // before it is compared with the button.
            const QRect arrow(box->mapTo(&g, arrow_local.topLeft()), arrow_local.size());
            QVERIFY2(!arrow.intersects(g.buttons[k]->geometry()), qPrintable(QStringLiteral("box %1").arg(k)));
            QVERIFY(g.rect().contains(arrow));
            QVERIFY(box->isVisible() && box->width() > 200);
        }
    }

    void toolboxIsTransientForTheSetupWindow()
    {
        env->write_config();
        auto p = store();
        p->read_path();
        Guide g(*p, *lists);
        g.update_comb(5);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.submit();
        QVERIFY(g.w);
        QVERIFY(QTest::qWaitForWindowExposed(g.w));
        // The native window exists only once the toolbox has been shown, and the next line
        // dereferences it.
        QVERIFY(g.w->windowHandle());
        QCOMPARE(g.w->windowHandle()->transientParent(), g.windowHandle());
        g.w->close();
        QTRY_VERIFY(!g.w);
    }

    // After a search the boxes name the folders that are now in use.
    void searchShowsTheFoldersInUse()
    {
        env->write_config();
        // A second Draft folder under the search root. The history is complete, so start-up does
        // not switch to it and the box still shows the old one.
        const fs::path found = env->base / "Other" / "MontaviPro Drafts";
        fs::create_directories(found);
        auto p = store();
        Guide g(*p, *lists);
        run_startup(g);
        QCOMPARE(g.combs[0]->currentText().toStdString(), env->draft_root.string());
        // Text that names no folder: the search has to overwrite it, or the last loop fails for
        // Cache.
        g.combs[1]->setEditText(QStringLiteral("typed"));
        g.auto_button->click();
        g.wait_for_workers();
        const auto roots = p->list(0);
        // The new folder only has to be in the list, at any place. Which folder is in use is
        // decided by first(), and the boxes must agree with that.
        QVERIFY(std::find(roots.begin(), roots.end(), found.string()) != roots.end());
        for (int k = 0; k < 3; ++k) QCOMPARE(g.combs[k]->currentText().toStdString(), p->first(k));
    }

    // Two installs, A (the fixture's) and B, in the lists; B's stand first.
    std::unique_ptr<HostEnv> second_install(clip::PathManager& p)
    {
        env->write_config();
        auto b = std::make_unique<HostEnv>(env->base / "B");
        p.read_path();
        for (int k = 0; k < 3; ++k)
            p.push_front_unique(k, (k == 0 ? b->draft_root : k == 1 ? b->cache : b->resources).string());
        return b;
    }
    static std::string shown(const Guide& g, int k) { return g.combs[k]->currentText().toStdString(); }

    // Choosing a folder of one install brings the other boxes to that install's
    // folders; a Draft root of no install leaves them as they are.
    void choosingAFolderBringsItsInstallation()
    {
        auto p = store();
        const auto b = second_install(*p);
        Guide g(*p, *lists);
        QVERIFY(g.refill_boxes());
        QCOMPARE(shown(g, 1), b->cache.string());

        const int a_root = g.combs[0]->findText(QString::fromStdString(env->draft_root.string()));
        QVERIFY(a_root > 0);
        g.combs[0]->setCurrentIndex(a_root);
        emit g.combs[0]->activated(a_root);  // as the drop-down list does
        QCOMPARE(shown(g, 1), env->cache.string());
        QCOMPARE(shown(g, 2), env->resources.string());

        // The picker: B's Resources bring B's Draft root and Cache back.
        dialogs->folders.enqueue(QString::fromStdString(b->resources.string()));
        g.manual_search(QStringLiteral("Resources"), 2);
        QCOMPARE(shown(g, 0), b->draft_root.string());
        QCOMPARE(shown(g, 1), b->cache.string());

        const fs::path elsewhere = env->base / "Elsewhere" / "MontaviPro Drafts";
        fs::create_directories(elsewhere);
        dialogs->folders.enqueue(QString::fromStdString(elsewhere.string()));
        g.manual_search(QStringLiteral("Draft"), 0);
        QCOMPARE(shown(g, 0), elsewhere.string());
        QCOMPARE(shown(g, 1), b->cache.string());
    }

    void submittingMixedInstallationsAsksFirst()
    {
        auto p = store();
        const auto b = second_install(*p);
        Guide g(*p, *lists);
        g.refill_boxes();
        g.combs[1]->setCurrentIndex(g.combs[1]->findText(QString::fromStdString(env->cache.string())));
        const std::string config = testutil::read_file(env->workdir / "config.ini");

        dialogs->answers.enqueue(false);
        g.submit();
        const auto asked = dialogs->boxes("ok_cancel");
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].text.startsWith(QStringLiteral("所选的三个文件夹属于不同的安装，仍要继续吗？")));
        // Each folder's install is named.
        QVERIFY(asked[0].text.contains(QString::fromStdString(clip::installation_of(env->cache.string(), 1))));
        QVERIFY(asked[0].text.contains(QString::fromStdString(clip::installation_of(b->cache.string(), 1))));
        QVERIFY(!g.w);  // no toolbox, nothing saved, the lists as they were
        QCOMPARE(testutil::read_file(env->workdir / "config.ini"), config);
        QCOMPARE(p->first(1), b->cache.string());

        dialogs->answers.enqueue(true);
        g.submit();
        QCOMPARE(dialogs->boxes("ok_cancel").size(), 2);
        QVERIFY(g.w);
        QCOMPARE(p->first(1), env->cache.string());
        delete g.w;

        // One install: no question.
        g.combs[1]->setCurrentIndex(g.combs[1]->findText(QString::fromStdString(b->cache.string())));
        g.submit();
        QCOMPARE(dialogs->boxes("ok_cancel").size(), 2);
        QVERIFY(g.w);
        delete g.w;
    }

    // A path longer than its box: its start and its end, the full path in the tooltip.
    void longPathShowsItsEnd()
    {
        // A narrow string names a path in the system's code page on Windows, UTF-8 only here.
        const fs::path deep = env->base / std::string(60, 'x') / clip::to_path("第二台电脑") / "MontaviPro Drafts";
        fs::create_directories(deep);
        auto p = store();
        p->push_front_unique(0, clip::from_path(deep));
        Guide g(*p, *lists);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.refill_boxes();
        auto* line = qobject_cast<ElidedLineEdit*>(g.combs[0]->lineEdit());
        QVERIFY(line);
        const QString path = QString::fromStdString(clip::from_path(deep));
        QCOMPARE(line->text(), path);
        const QString seen = line->shown_text();
        QVERIFY2(seen.contains(QChar(0x2026)) && seen.endsWith(QStringLiteral("第二台电脑/MontaviPro Drafts").replace('/', QDir::separator())),
                 qPrintable(seen));
        QVERIFY(line->fontMetrics().horizontalAdvance(seen) <= line->width());
        QCOMPARE(g.combs[0]->toolTip(), path);
        // A key pressed in the box unfolds it for editing.
        QTest::keyClick(line, Qt::Key_End);
        QCOMPARE(line->shown_text(), path);
    }

    // The four tools stand in the table in their order, with the help tab
    // last; a new tool may stand anywhere before it.
    void tabTableHoldsTheToolsInOrder()
    {
        QStringList titles;
        for (const TabRow& row : tab_table()) titles << QString::fromUtf8(row.title);
        QCOMPARE(titles.last(), QStringLiteral("帮助"));
        qsizetype at = -1;
        for (const char* tool : {"打包草稿", "导入草稿", "导出字幕", "导出配音"}) {
            const qsizetype i = titles.indexOf(QString::fromUtf8(tool), at + 1);
            QVERIFY2(i > at, tool);
            at = i;
        }
        QCOMPARE(titles.removeDuplicates(), 0);  // a title names its tab
    }

    void centredTitles_data()
    {
        QTest::addColumn<QString>("title");
        // When the blanks cannot be split evenly, the spare one goes to the right, as in 7 and 8
        // for four characters.
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("four") << "打包草稿" << 7 << 8;
        QTest::newRow("two") << "帮助" << 8 << 9;
    }
    void centredTitles()
    {
        QFETCH(QString, title);
        QFETCH(int, left);
        QFETCH(int, right);
        QCOMPARE(WorkFrame::centred(title), QString(left, ' ') + title + QString(right, ' '));
    }

    void refusesBesideTheHostEditor()
    {
        // Replaces the empty list from initTestCase() for this one test.
        clip::platform::set_process_list(std::vector<std::string>{"init", "MontaviPro.exe"});
        auto p = store();
        Guide g(*p, *lists);
        const bool ok = g.check_host_editor();
        // Restored before the first check, because a failing QVERIFY returns at once and later
        // tests would still see the editor running.
        clip::platform::set_process_list(std::vector<std::string>{});
        QVERIFY(!ok);
        QCOMPARE(dialogs->boxes("error").size(), 1);
        QCOMPARE(dialogs->boxes("error")[0].title, QStringLiteral("遇到异常"));
        QCOMPARE(dialogs->boxes("error")[0].text,
                 QStringLiteral("检测到Montavi正在后台运行，\n请关闭Montavi后重新启动本程序！"));
    }
};

// The class is defined in this .cpp file, so the code that moc generates for it is included right
// after.
QTEST_MAIN(TestGuide)
#include "tst_guide.moc"
