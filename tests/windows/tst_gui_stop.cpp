// Closing the toolbox while a run works asks whether to stop it: going on
// lets the run finish; stopping ends it at its next step with its temporary
// files removed and nothing under a final name. Destroying the setup window
// while its toolbox is open uses nothing that is gone (run under ASan too).
#include "tabfixture.h"

#include "core/shellcopy.h"
#include "windows/guide.h"
#include "windows/progressdialog.h"
#include "windows/tabs/packdraft.h"
#include "windows/workframe.h"
#include "windows/notebook.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QtTest>

#include "patientwaits.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

QStringList everything_under(const fs::path& dir)
{
    QStringList out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out << q(e.path().filename());
    return out;
}

bool progress_window_shown()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ProgressDialog*>(w); d && d->isVisible()) return true;
    return false;
}

// A draft whose one media file is `size` bytes (sparse), and a toolbox over a
// setup window with the pack tab ready to pack it into Out, as a zip or a folder.
struct PackScene {
    TabFixture f;
    fs::path out = f.env.base / "Out";
    Guide guide{*f.store, f.lists};
    QPointer<WorkFrame> toolbox;
    PackDraft* tab = nullptr;

    PackScene(std::uint64_t size, bool zip)
    {
        const fs::path big = f.env.base / "shoot" / "big.mov";
        fs::create_directories(big.parent_path());
        std::ofstream(big).close();
        fs::resize_file(big, size);
        f.env.make_draft("Trip", "{}",
                         R"({"draft_materials":[{"value":[{"file_Path":")" + testutil::slashed(big) + R"("}]}]})");
        fs::create_directories(out);
        guide.show();
        toolbox = new WorkFrame(&guide, *f.store, f.lists);
        toolbox->show();
        tab = toolbox->findChild<PackDraft*>();
        f.enqueue_shortcuts({"Trip"});
        tab->choose_draft();
        f.dialogs.folders.enqueue(q(out));
        tab->choose_export();
        tab->check_boxes[1]->setChecked(zip);  // 打包为单文件
    }
};

}  // namespace

class TestStop : public QObject {
    Q_OBJECT
private slots:
    void going_on_lets_the_run_finish()
    {
        PackScene s(1 << 20, true);
        s.tab->export_();
        QVERIFY(Workers::runs() > 0);
        s.f.dialogs.answers.enqueue(false);  // 继续运行
        s.toolbox->close();
        QCOMPARE(s.f.dialogs.boxes("ok_cancel").size(), 1);
        QCOMPARE(s.f.dialogs.boxes("ok_cancel")[0].title, QStringLiteral("正在处理"));
        QVERIFY(s.toolbox && s.toolbox->isVisible());
        QVERIFY(s.f.wait_idle(120000));
        QCOMPARE(s.toolbox->message->text(), QStringLiteral("草稿打包完毕！"));
        const auto made = everything_under(s.out);
        QCOMPARE(made.size(), 1);
        QVERIFY(made[0].endsWith(".zip"));
        // Nothing runs any more: the toolbox closes without asking.
        s.toolbox->close();
        QTRY_VERIFY(!s.toolbox);
        QCOMPARE(s.f.dialogs.boxes("ok_cancel").size(), 1);
    }

    void stopping_ends_the_run_and_leaves_nothing_half_done()
    {
#ifdef _WIN32
        QSKIP("the system copies each file in one call, which no test can slow down (Wine's reports no progress)");
#endif
        // Large and copied in small steps: the copy lasts long enough for
        // its progress window to come up (the zip form reads the media
        // straight into the archive, without a copy to slow down).
        PackScene s(512ull << 20, false);
        clip::set_copy_granularity(512, 64 << 10);
        s.tab->export_();
        QTRY_VERIFY_WITH_TIMEOUT(progress_window_shown(), 120000);
        QVERIFY(Workers::runs() > 0);
        s.f.dialogs.answers.enqueue(true);  // 停止
        s.toolbox->close();
        QTRY_VERIFY(!s.toolbox);
        QVERIFY(s.guide.isVisible());  // closing the toolbox does not end the program
        QTRY_COMPARE_WITH_TIMEOUT(Workers::runs(), std::size_t(0), 120000);
        QVERIFY(s.f.wait_idle(120000));
        QVERIFY(!progress_window_shown());
        // No temporary name and no package under its final name.
        const QStringList left = everything_under(s.out);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
        QVERIFY(s.f.dialogs.boxes("error").isEmpty());
        clip::set_copy_granularity(0, 0);
    }

    // The toolbox is destroyed with the setup window's children, after its
    // status label: its end must not reach that label.
    void destroying_the_setup_window_with_its_toolbox_open()
    {
        TabFixture f;
        auto* guide = new Guide(*f.store, f.lists);
        guide->show();
        guide->refill_boxes();
        guide->submit();
        QVERIFY(guide->w);
        QPointer<WorkFrame> box = guide->w;
        QPointer<QLabel> label = guide->message;
        delete guide;
        QVERIFY(!box);
        QVERIFY(!label);
    }
};

QTEST_MAIN(TestStop)
#include "tst_gui_stop.moc"
