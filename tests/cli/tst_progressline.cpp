// The progress bar's one line: never wider than the terminal less its last
// column, by the C library's own width tables; a long name is cut in its
// middle so that its start and its end stay; the step's words stay whole
// while there is room for them.
#include "cli/progressline.h"

#include <QtTest>

#include <clocale>
#include <cwchar>

using namespace clip;

namespace {

int columns_of(const std::string& utf8)
{
    const std::wstring w = QString::fromStdString(utf8).toStdWString();
    const int n = ::wcswidth(w.c_str(), w.size());
    return n < 0 ? int(w.size()) * 2 : n;
}

CopyProgress archive_progress(const QString& name)
{
    CopyProgress p;
    p.step = ProgressStep::Archive;
    p.current = ("/home/u/Videos/" + name).toStdString();
    p.bytes_done = 20ull << 20;
    p.bytes_total = 64ull << 20;
    return p;
}

}  // namespace

class TestProgressLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C.UTF-8"); }

    void cut_to_the_width_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cols");
        QTest::addColumn<bool>("cut");  // the name cannot stay whole
        const QString chinese = QStringLiteral("我们在海边度过的那个漫长夏天的全部旅行记录与花絮剪辑素材第一部分.mov");
        QTest::newRow("Chinese, 40 columns") << chinese << 40 << true;
        QTest::newRow("Chinese, 80 columns") << chinese << 80 << true;
        QTest::newRow("Chinese, 200 columns") << chinese << 200 << false;
        QTest::newRow("Latin, 40 columns") << QString(70, 'a') + ".mov" << 40 << true;
        QTest::newRow("short, 40 columns") << QStringLiteral("a.mov") << 40 << false;
    }
    void cut_to_the_width()
    {
        QFETCH(QString, name);
        QFETCH(int, cols);
        QFETCH(bool, cut);
        const std::string line = cli::bar_line(archive_progress(name), cols);
        QVERIFY2(columns_of(line) <= cols - 1, line.c_str());
        const QString text = QString::fromStdString(line);
        QVERIFY2(text.contains(QStringLiteral("31%")), line.c_str());
        QVERIFY2(text.contains(QStringLiteral("正在压缩")), line.c_str());
        QVERIFY2(text.contains(name.left(2)) && text.contains(QStringLiteral(".mov")), line.c_str());
        QCOMPARE(text.contains(QStringLiteral("...")), cut);
        QCOMPARE(text.contains(name), !cut);
    }

    // Narrower than any name: the share alone, still within the width.
    void narrow_terminals_keep_the_share()
    {
        for (int cols : {2, 6, 12, 16}) {
            const std::string line = cli::bar_line(archive_progress(QStringLiteral("长名字.mov")), cols);
            QVERIFY2(columns_of(line) <= cols - 1, line.c_str());
            QVERIFY2(cols < 6 || QString::fromStdString(line).contains('%'), line.c_str());
        }
    }

    void flush_line_fits()
    {
        CopyProgress p;
        p.step = ProgressStep::Flush;
        p.current = QStringLiteral("/out/我们在海边度过的那个漫长夏天的全部旅行记录-收集的草稿-12.18.10-00-00").toStdString();
        p.seconds = 12.4;
        for (int cols : {30, 40, 80}) {
            const std::string line = cli::flush_line(p, cols);
            QVERIFY2(columns_of(line) <= cols - 1, line.c_str());
            QVERIFY2(QString::fromStdString(line).startsWith(QStringLiteral("正在写入磁盘")), line.c_str());
            QVERIFY2(QString::fromStdString(line).endsWith(QStringLiteral("12 秒")), line.c_str());
        }
    }

    // The check before writing and the read-back name their step; the check counts drafts, not bytes.
    void new_steps_name_themselves()
    {
        CopyProgress p;
        p.step = ProgressStep::Check;
        p.current = "Trip";
        p.bytes_done = 1;
        p.bytes_total = 3;
        QString line = QString::fromStdString(cli::bar_line(p, 100));
        QVERIFY2(line.contains(QStringLiteral("正在检查 Trip")) && line.contains("1 / 3") && !line.contains(" B"),
                 qPrintable(line));
        p.step = ProgressStep::ReadBack;
        p.current = "/stick/Trip/meta/a.mp4";
        p.bytes_done = 1ull << 20;
        p.bytes_total = 4ull << 20;
        line = QString::fromStdString(cli::bar_line(p, 100));
        QVERIFY2(line.contains(QStringLiteral("正在读回校验 a.mp4")) && line.contains("1.0 MiB / 4.0 MiB"), qPrintable(line));
        p.step = ProgressStep::Join;
        p.current = "/stick/Trip/meta/clip.mp4";
        line = QString::fromStdString(cli::bar_line(p, 100));
        QVERIFY2(line.contains(QStringLiteral("正在拼合分段 clip.mp4")) && line.contains("1.0 MiB / 4.0 MiB"), qPrintable(line));
    }
};

QTEST_APPLESS_MAIN(TestProgressLine)
#include "tst_progressline.moc"
