// The subtitle and voice tabs and cliptessa-cli, given the same choices,
// write byte-identical files.
#include "clifixture.h"
#include "core/pathmanager.h"
#include "fakedialogs.h"
#include "subtitles/extittle.h"
#include "testutil.h"
#include "voice/exvoice.h"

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

// Relative file name -> bytes, for every file under `folder`.
std::map<std::string, std::string> tree(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = testutil::read_file(e.path());
    return files;
}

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

    int cli(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(env->workdir.string()));
        p.start(qEnvironmentVariable("CLIPTESSA_CLI"), args);
        p.waitForFinished(60000);
        return p.exitCode();
    }

    // Chooses `draft` in the tab, sets the boxes, clicks, and waits for `last` in the status label.
    void run_tab(ToolFrame& tab, QLabel& message, const fs::path& draft, const fs::path& out,
                 std::vector<int> boxes, const QString& last)
    {
        TabState& state = tab_state(tab.shape().kind);
        {
            std::lock_guard l(state.m);
            state.groups.insert(state.groups.begin(), clip::DraftGroup{draft.string()});
        }
        tab.refresh_draft_box();
        tab.path_comb->setEditText(QString::fromStdString(out.string()));
        for (int b : boxes) tab.check_boxes[b]->setChecked(true);
        tab.start_operation();
        QTRY_COMPARE_WITH_TIMEOUT(message.text(), last, 20000);
        QVERIFY(dialogs.boxes("error").isEmpty());
    }

private slots:
    void init()
    {
        reset_tab_states();
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<testutil::HostEnv>(tmp->path().toStdString());
        env->write_config();
        Dialogs::install(&dialogs);
        old_cwd = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(env->workdir.string()));
    }
    void cleanup()
    {
        Dialogs::install(nullptr);
        QDir::setCurrent(old_cwd);
    }

    void subtitles()
    {
        const fs::path draft = clitest::make_fonted(*env);
        const fs::path by_tab = env->base / "tab", by_cli = env->base / "cli";
        fs::create_directories(by_tab);
        fs::create_directories(by_cli);
        {
            clip::PathManager store(env->workdir, env->desktop.string());
            QLabel message;
            ExTittle tab(nullptr, &message, store);
            run_tab(tab, message, draft, by_tab, {0, 1, 2}, QStringLiteral("导出字体成功！"));
        }
        QCOMPARE(cli({"subtitles", "Fonted", "-o", QString::fromStdString(by_cli.string()), "--srt", "--lrc", "--fonts"}), 0);
        const fs::path a = only_child(by_tab), b = only_child(by_cli);
        QVERIFY(!a.empty() && !b.empty());
        const auto files = tree(a);
        QCOMPARE(files.size(), std::size_t(4));  // txt, srt, lrc and the font
        QVERIFY(files == tree(b));
    }

    void voice()
    {
        const fs::path draft = clitest::make_fonted(*env);
        const fs::path by_tab = env->base / "tab", by_cli = env->base / "cli";
        fs::create_directories(by_tab);
        fs::create_directories(by_cli);
        {
            clip::PathManager store(env->workdir, env->desktop.string());
            QLabel message;
            ExVoice tab(nullptr, &message, store);
            run_tab(tab, message, draft, by_tab, {}, QStringLiteral("语音导出完毕！"));
        }
        QCOMPARE(cli({"voice", "Fonted", "-o", QString::fromStdString(by_cli.string())}), 0);
        const fs::path a = only_child(by_tab), b = only_child(by_cli);
        QVERIFY(!a.empty() && !b.empty());
        QCOMPARE(tree(a).size(), std::size_t(1));
        QVERIFY(tree(a) == tree(b));
    }
};

QTEST_MAIN(TestSameOutput)
#include "tst_gui_sameoutput.moc"
