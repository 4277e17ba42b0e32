// Closing the program while a pack copies: the run stops at its next piece
// and removes its temporary files, and no package appears under its final
// name. In a suite of its own: once the program has quit, no worker starts
// again in this process.
#include "tabfixture.h"

#include "core/shellcopy.h"
#include "core/tempname.h"
#include "windows/guide.h"
#include "windows/progressdialog.h"
#include "windows/tabs/packdraft.h"
#include "windows/workframe.h"

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <fstream>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

QStringList everything_under(const fs::path& dir)
{
    QStringList out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out << q(e.path());
    return out;
}

bool progress_window_shown()
{
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ProgressDialog*>(w); d && d->isVisible()) return true;
    return false;
}

}  // namespace

class TestClosing : public QObject {
    Q_OBJECT
private slots:
    // Only one such test per process: the program quits once.
    void closing_mid_copy_leaves_nothing_half_done()
    {
#ifdef _WIN32
        QSKIP("the system copies each file in one call, which no test can slow down (Wine's reports no progress)");
#endif
        TabFixture f;
        // Large (sparse) and copied a byte at a time: the copy would last many
        // minutes, so it is surely still running when the close takes effect,
        // however the threads are scheduled. The folder form: the zip form
        // reads media straight into the archive, with no copy to slow down.
        const fs::path big = f.env.base / "shoot" / "big.mov";
        fs::create_directories(big.parent_path());
        std::ofstream(big).close();
        fs::resize_file(big, 512ull << 20);
        f.env.make_draft("Trip", "{}",
                         R"({"draft_materials":[{"value":[{"file_Path":")" + testutil::slashed(big) + R"("}]}]})");
        clip::set_copy_granularity(1, 64 << 10);
        const fs::path out = f.env.base / "Out";
        fs::create_directories(out);

        Guide guide(*f.store, f.lists);
        guide.show();
        auto* toolbox = new WorkFrame(&guide, *f.store, f.lists);
        toolbox->show();
        auto* tab = toolbox->findChild<PackDraft*>();
        QVERIFY(tab);
        f.enqueue_shortcuts({"Trip"});
        tab->choose_draft();
        f.dialogs.folders.enqueue(q(out));
        tab->choose_export();
        tab->export_();

        // Close the main window as the user would once the copy shows its
        // progress; the program then quits as it does after its last window.
        bool closed_mid_copy = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!progress_window_shown()) return;
            poll.stop();
            // Still under its hidden temporary name: nothing has been renamed yet.
            closed_mid_copy = Workers::running() > 0 && !fs::is_empty(out);
            for (const auto& e : fs::directory_iterator(out))
                if (!clip::is_temp_name(e.path().filename().string())) closed_mid_copy = false;
            guide.close();
        });
        poll.start(20);
        QTimer::singleShot(120000, qApp, [] { QCoreApplication::quit(); });  // never hang the suite
        QApplication::exec();

        QVERIFY2(closed_mid_copy, "the copy ended before the window was closed");
        // Closing while the run worked asked once whether to stop it (answered yes).
        QCOMPARE(f.dialogs.boxes("ok_cancel").size(), 1);
        QCOMPARE(f.dialogs.boxes("ok_cancel")[0].title, QStringLiteral("正在处理"));
        QVERIFY(Workers::quitting());
        QCOMPARE(Workers::running(), std::size_t(0));
        // No temporary name and no package under its final name: nothing at all.
        const QStringList left = everything_under(out);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
        QVERIFY(f.dialogs.boxes("error").isEmpty());
    }
};

QTEST_MAIN(TestClosing)
#include "tst_gui_closing.moc"
