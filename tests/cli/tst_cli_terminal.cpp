// cliptessa-cli on a terminal (a pseudo-terminal of a given width): the
// progress bar never wraps, at 40 and 80 columns and after the terminal is
// made narrower mid-run (SIGWINCH), the file name cut in its middle by display
// width; an answer in capitals holds for every later question of the command.
#include "clifixture.h"
#include "testutil.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cwchar>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using testutil::HostEnv;

namespace {

// Columns a piece of terminal output takes, by the C library's own tables.
int columns_of(const QString& text)
{
    const std::wstring w = text.toStdWString();
    const int n = ::wcswidth(w.c_str(), w.size());
    return n < 0 ? int(w.size()) * 2 : n;
}

struct PtyResult {
    int code = -1;
    QString output;  // what the program wrote on its terminal (standard error and input echo)
};

// Runs the program on a new pseudo-terminal `cols` wide, standard output to
// `out_file`. `step` sees the output so far and may answer or resize (it gets
// the terminal's master side); the run is given at most two minutes.
PtyResult run_on_pty(const QString& cli, const QStringList& args, const QString& dir, const QProcessEnvironment& env,
                     int cols, const QString& out_file, const std::function<void(const QString&, int)>& step = {})
{
    std::vector<std::string> argv_s{cli.toStdString()};
    for (const auto& a : args) argv_s.push_back(a.toStdString());
    std::vector<std::string> env_s;
    for (const auto& e : env.toStringList()) env_s.push_back(e.toStdString());
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string cwd = dir.toStdString(), out = out_file.toStdString();

    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return {};
    if (pid == 0) {
        // No file named: standard output stays on the terminal.
        const int fd = out.empty() ? 1 : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || (fd != 1 && ::dup2(fd, 1) < 0) || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    PtyResult r;
    QByteArray bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) bytes.append(buf, n);
            else if (ended) break;  // EIO: the program and its terminal are gone
        } else if (ended) {
            break;
        }
        if (step) step(QString::fromUtf8(bytes), master);
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    r.code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = QString::fromUtf8(bytes);
    return r;
}

// Every piece the terminal shows on one line: split at "\r" and "\n", the
// erase sequences removed.
QStringList pieces(const QString& output)
{
    QString text = output;
    text.remove(QStringLiteral("\x1b[K"));
    text.remove(QStringLiteral("\x1b[J"));
    return text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
}

// The bar's redraws, in order: each clears from the line's start to the end
// of the screen ("\r\x1b[J"), then leaves the cursor at its start again.
QStringList redraws(const QString& output)
{
    QStringList out;
    for (const QString& part : output.split(QStringLiteral("\r\x1b[J")))
        if (part.startsWith('[') && part.contains('%')) out << part;
    return out;
}

// The bar as drawn, without the return to its start.
QString drawn(const QString& redraw) { return redraw.section('\r', 0, 0); }

}  // namespace

class TestCliTerminal : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<HostEnv> env;
    QString cli;
    QString long_name = QStringLiteral("我们在海边度过的那个漫长夏天的全部旅行记录与花絮剪辑素材第一部分.mov");

    QProcessEnvironment process_env() const
    {
        QProcessEnvironment e = clitest::cli_env(tmp->filePath("home"), QString::fromStdString(env->workdir.string()));
        e.insert("CLIPTESSA_COPY_CHUNK", "65536");  // many small steps: many redraws
        return e;
    }
    // A draft whose one media file (sparse, `size` bytes) has a long Chinese name.
    void make_draft(std::uint64_t size)
    {
        env->write_config();
        const fs::path media = env->base / "Videos" / long_name.toStdString();
        fs::create_directories(media.parent_path());
        std::ofstream(media).close();
        fs::resize_file(media, size);
        env->make_draft("Trip", "{}", clitest::meta_listing({media}));
    }
    QString out_file() const { return tmp->filePath("stdout.txt"); }

private slots:
    void initTestCase()
    {
        std::setlocale(LC_ALL, "C.UTF-8");
        cli = qEnvironmentVariable("CLIPTESSA_CLI");
        QVERIFY2(QFile::exists(cli), "CLIPTESSA_CLI must name the built cliptessa-cli");
    }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        env = std::make_unique<HostEnv>(tmp->path().toStdString());
    }

    void bar_fits_the_width_data()
    {
        QTest::addColumn<int>("cols");
        QTest::newRow("40 columns") << 40;
        QTest::newRow("80 columns") << 80;
    }
    void bar_fits_the_width()
    {
        QFETCH(int, cols);
        make_draft(64ull << 20);
        const fs::path out = env->base / "Out";
        const PtyResult r = run_on_pty(cli, {"pack", "Trip", "-o", QString::fromStdString(out.string()), "--zip"},
                                       tmp->path(), process_env(), cols, out_file());
        QCOMPARE(r.code, 0);
        const QStringList bars = redraws(r.output);
        QVERIFY2(!bars.isEmpty(), qPrintable(r.output));
        for (const QString& line : pieces(r.output))
            QVERIFY2(columns_of(line) <= cols, qPrintable(QString("%1 columns: %2").arg(columns_of(line)).arg(line)));
        // One line per redraw: no redraw holds a line break.
        for (const QString& bar : bars) QVERIFY2(!bar.contains('\n'), qPrintable(bar));
        // However quick the run, the bar ends full.
        QVERIFY2(bars.last().contains(QStringLiteral("100%")), qPrintable(bars.join('\n')));
    }

    // --help on a 60-column terminal: every line fits, broken between words,
    // each option's text continued under its own column.
    void help_wraps_to_the_terminal()
    {
        for (const QStringList& args : {QStringList{"--help"}, QStringList{"pack", "--help"}}) {
            const PtyResult r = run_on_pty(cli, args, tmp->path(), process_env(), 60, QString());
            QCOMPARE(r.code, 0);
            const QStringList lines = r.output.split(QStringLiteral("\r\n"));
            QVERIFY(lines.size() > 10);
            for (const QString& line : lines) QVERIFY2(columns_of(line) < 60, qPrintable(line));
            for (const char* word : {"[--verify-written]", "--index-only", "cliptessa-cli"})
                QVERIFY2(r.output.contains(QLatin1String(word)), word);
        }
    }

    // Made narrower while the program waits on a question: every redraw
    // after the answer fits the new width. (The question holds the run, so
    // the resize is seen before any later redraw, however fast the machine.)
    void bar_follows_a_resize()
    {
        make_draft(16ull << 20);
        const QString out = QString::fromStdString((env->base / "Out").string());
        QProcess pack;
        pack.setProcessEnvironment(process_env());
        pack.start(cli, {"pack", "Trip", "-o", out});
        QVERIFY(pack.waitForFinished(120000));
        QCOMPARE(pack.exitCode(), 0);
        const QString prompt = QStringLiteral("大写字母表示以后都这样处理：");
        bool resized = false;
        const PtyResult r = run_on_pty(cli, {"import", out}, tmp->path(), process_env(), 100, out_file(),
                                       [&](const QString& so_far, int master) {
                                           if (resized || !so_far.contains(prompt)) return;
                                           winsize ws{};
                                           ws.ws_row = 24;
                                           ws.ws_col = 40;
                                           ::ioctl(master, TIOCSWINSZ, &ws);  // the kernel signals the program
                                           resized = true;
                                           ::write(master, "R\n", 2);
                                       });
        QCOMPARE(r.code, 0);
        QVERIFY(resized);
        const QStringList after = redraws(r.output.mid(r.output.lastIndexOf(prompt)));
        QVERIFY2(!after.isEmpty(), qPrintable(r.output));
        for (const QString& bar : after) QVERIFY2(columns_of(drawn(bar)) <= 40, qPrintable(bar));
        // Each bar leaves the cursor at its start: a terminal that reflowed the
        // old, wider bar into two rows has both cleared by the next redraw.
        for (const QString& bar : redraws(r.output)) QVERIFY2(bar.startsWith(drawn(bar) + '\r'), qPrintable(bar));
    }

    // A package of a draft that is still in the Draft root: the draft folder
    // (a merge), then its files (replacements). "R" at the first question
    // answers them all.
    void capital_answer_holds_for_every_later_question()
    {
        env->write_config();
        clitest::make_trip(*env);
        const QString out = QString::fromStdString((env->base / "Out").string());
        QProcess pack;
        pack.setProcessEnvironment(process_env());
        pack.start(cli, {"pack", "Trip", "-o", out});
        QVERIFY(pack.waitForFinished(120000));
        QCOMPARE(pack.exitCode(), 0);
        int asked = 0;
        const QString prompt = QStringLiteral("大写字母表示以后都这样处理：");
        const PtyResult r = run_on_pty(cli, {"import", out}, tmp->path(), process_env(), 200, out_file(),
                                       [&](const QString& so_far, int master) {
                                           if (so_far.count(prompt) > asked) {
                                               asked = so_far.count(prompt);
                                               ::write(master, "R\n", 2);
                                           }
                                       });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.output.count(prompt), 1);
        QVERIFY2(r.output.contains(QStringLiteral("目标文件夹已存在")), qPrintable(r.output));
    }
};

QTEST_MAIN(TestCliTerminal)
#include "tst_cli_terminal.moc"
