// The subtitle and voice tabs and cliptessa-cli, given the same choices,
// write byte-identical files.
#include "clifixture.h"
#include "host/pathmanager.h"
#include "fakedialogs.h"
#include "windows/tabs/extittle.h"
#include "testutil.h"
#include "windows/tabs/exvoice.h"
#include "windows/uibridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// The files below `folder` (no folder entries): relative name -> bytes.
std::map<std::string, std::string> files_of(const fs::path& folder)
{
    // tree_of() gives a folder entry the value "<dir>" in place of file bytes. With those entries
    // erased, size() is a count of files, which the expected number in each data row relies on.
    auto t = testutil::tree_of(folder);
    std::erase_if(t, [](const auto& e) { return e.second == "<dir>"; });
    return t;
}

// Gives the empty path for no child as well as for several, so a caller's empty() check proves
// that a run left exactly one entry, whatever its name.
fs::path only_child(const fs::path& folder)
{
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(folder)) children.push_back(e.path());
    return children.size() == 1 ? children[0] : fs::path();
}

}  // namespace

class TestSameOutput : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<testutil::HostEnv> env;
    FakeDialogs dialogs;
    QString old_cwd;

    // Starts the program in the folder that init() also makes current for the tab, so both sides
    // resolve relative paths alike. Just the exit code comes back; the output is read from disk
    // afterwards.
    int cli(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(env->workdir.string()));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("CLIPTESSA_HOME", QString::fromStdString(env->workdir.string()));  // the window program's settings
        p.setProcessEnvironment(e);
        p.start(qEnvironmentVariable("CLIPTESSA_CLI"), args);
        p.waitForFinished(60000);
        return p.exitCode();
    }

    // Chooses `draft` in the tab, sets the boxes, clicks, and waits for `last` in the status label.
    void run_tab(ToolFrame& tab, QLabel& message, const fs::path& draft, const fs::path& out,
                 std::vector<int> boxes, const QString& last)
    {
        clip::TabState& state = tab.lists();
        {
            std::lock_guard l(state.m);
            state.groups.insert(state.groups.begin(), clip::DraftGroup{draft.string()});
        }
        tab.refresh_draft_box();
        tab.path_comb->setEditText(QString::fromStdString(out.string()));
        for (int b : boxes) tab.check_boxes[b]->setChecked(true);
        tab.start_operation();
        QTRY_COMPARE_WITH_TIMEOUT(message.text(), last, 120000);
        // The run's end, too: its folder must not be removed under it by the next row.
        QTRY_COMPARE_WITH_TIMEOUT(Workers::running(), std::size_t(0), 120000);
        QStringList errors;
        for (const auto& b : dialogs.boxes("error")) errors << b.title + ": " + b.text;
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<testutil::HostEnv>(tmp->path().toStdString());
        env->write_config();
        Dialogs::install(&dialogs);
        // The current folder belongs to the whole process, so it is kept here and put back in
        // cleanup(), which QtTest also runs after a failed row.
        old_cwd = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(env->workdir.string()));
    }
    void cleanup()
    {
        Dialogs::install(nullptr);
        QDir::setCurrent(old_cwd);
    }

    void sameBytes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("last_status");
        QTest::addColumn<int>("files");
        // Three flags give four files, because the txt is written without being asked for. The
        // font's message is the awaited one, as fonts are the last choice.
        QTest::newRow("subtitles") << "subtitles" << QStringList{"--srt", "--lrc", "--fonts"} << "导出字体成功！"
                                   << 4;  // txt, srt, lrc and the font
        QTest::newRow("voice") << "voice" << QStringList{} << "语音导出完毕！" << 1;
    }
    void sameBytes()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, flags);
        QFETCH(QString, last_status);
        QFETCH(int, files);
        const fs::path draft = clitest::make_fonted(*env);
        const fs::path by_tab = env->base / "tab", by_cli = env->base / "cli";
        fs::create_directories(by_tab);
        fs::create_directories(by_cli);
        {
            // The tab is handed the store, the lists and the label, so it is declared after them
            // and destroyed before them. The block closes before the command line runs on the same
            // settings.
            clip::PathManager store(env->workdir, env->desktop.string());
            clip::TabLists lists;
            QLabel message;
            std::unique_ptr<ToolFrame> tab;
            if (command == "voice") tab = std::make_unique<ExVoice>(nullptr, &message, store, lists);
            else tab = std::make_unique<ExTittle>(nullptr, &message, store, lists);
            // the same boxes as the flags, in strip order
            std::vector<int> boxes;
            // A flag's position is its box number: the three subtitle flags tick boxes 0, 1 and 2,
            // and voice ticks none.
            for (int i = 0; i < int(flags.size()); ++i) boxes.push_back(i);
            run_tab(*tab, message, draft, by_tab, boxes, last_status);
        }
        QCOMPARE(cli(QStringList{command, "Fonted", "-o", QString::fromStdString(by_cli.string())} + flags), 0);
        const fs::path a = only_child(by_tab), b = only_child(by_cli);
        QVERIFY(!a.empty() && !b.empty());
        // The count is checked first, since two equally incomplete trees would also compare equal.
        // The outer folders' own names take no part in the comparison.
        QCOMPARE(files_of(a).size(), std::size_t(files));
        QVERIFY(testutil::tree_of(a) == testutil::tree_of(b));
    }
};

QTEST_MAIN(TestSameOutput)
#include "tst_gui_sameoutput.moc"
