/*
 * Runs the four subtitle exporters (plain text, SRT, LRC and fonts) on hand-made cues and compares
 * the bytes and folders they leave with fixed expectations. A test usually builds cues with cue(),
 * takes an empty folder from fresh_dir(), calls the writers with a FakeReporter and reads the
 * results back through read_file and files_in. Times go in as microseconds. The tests share one
 * temporary directory with its counter, and the text store behind the cues' views. One test also
 * hands an SRT file to a Python parser, so it needs an interpreter with the srt module.
 */
#include "subtitles/writers.h"
#include "fakereporter.h"
#include "testutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace clip::subtitles;
namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

// The cues' texts are views: the strings they see live as long as the suite.
std::string_view kept(std::string text)
{
    // A deque leaves its elements in place when it grows at the end. A vector would move the
    // strings, and a short text stored inside its string object would leave the earlier views
    // dangling.
    static std::deque<std::string> store;
    return store.emplace_back(std::move(text));
}

// Without a start the cue's time fields stay at their defaults, which is how the tests make an
// untimed cue. Absent content is likewise left unset, which differs from an empty text.
Cue cue(int serial, std::optional<std::string> content, std::optional<std::int64_t> start = {},
        std::int64_t duration = 1'000'000, std::optional<std::string> font = {})
{
    Cue c;
    c.serial = serial;
    if (content) c.content = kept(*content);
    if (font) c.font_path = kept(*font);
    if (start) {
        c.start = *start;
        // The end is derived, not given: 1'500'000 plus 2'250'000 makes 3'750'000, which the SRT
        // test expects as 00:00:03,750.
        c.end = *start + duration;
    }
    return c;
}

// Lists the direct entries, folders included. Directory order is unspecified, so the names are
// sorted to make comparisons stable.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An interpreter that has the `srt` module (the system one carries python3-srt).
QString python_with_srt()
{
    for (const QString& py : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(py, {"-c", "import srt"});
        // A program that cannot start makes waitForFinished return false, so the loop moves on to
        // the next candidate. If none can import the module, the result is an empty string.
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return py;
    }
    return {};
}

}  // namespace

// Qt Test runs the private slots as tests on one object, so the directory and the counter carry
// over from test to test.
class TestWriters : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    int serial = 0;

    fs::path fresh_dir()
    {
        // The counter rises before use, giving out1, out2 and so on. Each data row of time_texts
        // gets its own folder too, so no run sees another's output.
        const fs::path d = fs::path(tmp.path().toStdString()) / ("out" + std::to_string(++serial));
        fs::create_directories(d);
        return d;
    }

private slots:
    void worked_example()
    {
        const fs::path out = fresh_dir();
        const fs::path font = fs::path(tmp.path().toStdString()) / "Fonts" / "serif.ttf";
        write_file(font, "font bytes");
        // The second cue starts at 65'040'000 microseconds, that is 1 minute 5.04 seconds:
        // 00:01:05,040 in SRT and 01:05.04 in LRC.
        const std::vector<Cue> texts{cue(1, "<b>[Hello]</b>", 1'500'000, 2'250'000, font.string()),
                                     cue(2, "[Good night]", 65'040'000, 2'000'000, font.string())};
        FakeReporter r;
        write_txt(texts, "Trip", out.string(), r);
        write_srt(texts, "Trip", out.string(), r);
        write_lrc(texts, "Trip", out.string(), r);
        write_font(texts, "Trip", out.string(), r);

        // The three formats treat the same text differently: TXT loses the tags and the outer
        // brackets, SRT keeps both, and LRC loses the tags but keeps the brackets. Only SRT ends
        // with a line break.
        QCOMPARE(read_file(out / "Trip-字幕.txt"), std::string("Hello\r\nGood night"));
        QCOMPARE(read_file(out / "Trip-字幕.srt"), std::string("1\r\n00:00:01,500 --> 00:00:03,750\r\n<b>[Hello]</b>\r\n\r\n"
                                                               "2\r\n00:01:05,040 --> 00:01:07,040\r\n[Good night]\r\n"));
        QCOMPARE(read_file(out / "Trip-字幕.lrc"), std::string("[00:01.50][Hello]\r\n[01:05.04][Good night]"));
        QCOMPARE(files_in(out / "Trip-字体"), std::vector<std::string>{"serif.ttf"});
        QCOMPARE(read_file(out / "Trip-字体" / "serif.ttf"), std::string("font bytes"));
        // The four entries are the three text files and the font folder.
        QCOMPARE(files_in(out).size(), size_t(4));  // no temporary file left behind
        const std::vector<std::string> want{"正在导出纯文本文件...", "纯文本文件导出成功！",
                                            "正在导出st字幕文件...", "srt字幕文件导出成功！",
                                            "正在导出lrc歌词文件...", "lrc歌词文件导出成功！...",
                                            "正在导出字体...",       "导出字体成功！"};
        // Compares the whole list, so the order of the messages and their exact wording both
        // count.
        QCOMPARE(r.statuses, want);
        QVERIFY(r.boxes.empty() && r.conflicts.empty());
    }

    void untimed_empty_and_multiline_cues()
    {
        // Serial 2 has no segment: a TXT line, no SRT block (gap), no LRC line.
        const fs::path out = fresh_dir();
        // Cue 3 has a time but no content and cue 4 holds just blanks. Cue 5 mixes CR LF with a
        // lone CR; both must come out as one CR LF, neither doubled nor dropped.
        const std::vector<Cue> texts{cue(1, "<i>[a]\n[b]</i>", 0), cue(2, "[untimed]"), cue(3, std::nullopt, 2'000'000),
                                     cue(4, "  ", 3'000'000), cue(5, "x\r\ny\rz", 4'000'000)};
        FakeReporter r;
        write_txt(texts, "T", out.string(), r);
        write_srt(texts, "T", out.string(), r);
        write_lrc(texts, "T", out.string(), r);
        // The brackets go from the ends of the whole text, not line by line: "[a]\n[b]" becomes
        // "a]" and "[b". Cues 3 and 4 each leave an empty line, so line positions still follow the
        // cues.
        QCOMPARE(read_file(out / "T-字幕.txt"), std::string("a]\r\n[b\r\nuntimed\r\n\r\n\r\nx\r\ny\r\nz"));
        // Serials are written as given, so the numbering jumps from 1 to 3. A timed cue without
        // text keeps its block, and the two blanks of cue 4 survive here.
        QCOMPARE(read_file(out / "T-字幕.srt"),
                 std::string("1\r\n00:00:00,000 --> 00:00:01,000\r\n<i>[a]\r\n[b]</i>\r\n\r\n"
                             "3\r\n00:00:02,000 --> 00:00:03,000\r\n\r\n\r\n"
                             "4\r\n00:00:03,000 --> 00:00:04,000\r\n  \r\n\r\n"
                             "5\r\n00:00:04,000 --> 00:00:05,000\r\nx\r\ny\r\nz\r\n"));
        // A cue of several lines gets one tag, before its first line. The blanks of cue 4 are
        // trimmed away, leaving a bare tag.
        QCOMPARE(read_file(out / "T-字幕.lrc"),
                 std::string("[00:00.00][a]\r\n[b]\r\n[00:02.00]\r\n[00:03.00]\r\n[00:04.00]x\r\ny\r\nz"));
    }

    void time_texts_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("srt");
        QTest::addColumn<QString>("lrc");
        // Fractions are cut, not rounded: 5'999 microseconds give 5 ms in SRT and 0 hundredths in
        // LRC.
        QTest::newRow("005") << qint64(5'999) << "00:00:00,005" << "[00:00.00]";
        QTest::newRow("040") << qint64(65'040'000) << "00:01:05,040" << "[01:05.04]";
        QTest::newRow("500") << qint64(1'500'000) << "00:00:01,500" << "[00:01.50]";
        // Rounding up here would carry into the next minute; cutting keeps 59,999 and 59.99.
        QTest::newRow("999") << qint64(59'999'999) << "00:00:59,999" << "[00:59.99]";
        // 3'725 seconds are 1 h 2 min 5 s. LRC has no hour field, so the hour is counted as
        // minutes: 60 + 2 = 62.
        QTest::newRow("one hour on: total minutes") << qint64(3'725'123'456) << "01:02:05,123" << "[62:05.12]";
        // Hours in SRT and minutes in LRC may grow beyond two digits: 360'001 seconds are 100 h 1
        // s, or 6000 min 1 s.
        QTest::newRow("100 hours") << qint64(360'001'000'000) << "100:00:01,000" << "[6000:01.00]";
    }
    void time_texts()
    {
        QFETCH(qint64, start);
        QFETCH(QString, srt);
        QFETCH(QString, lrc);
        const fs::path out = fresh_dir();
        FakeReporter r;
        // With a duration of 0 start and end are equal, so one expected text checks both sides of
        // the arrow.
        const std::vector<Cue> texts{cue(1, "x", start, 0)};
        write_srt(texts, "T", out.string(), r);
        write_lrc(texts, "T", out.string(), r);
        const std::string s = srt.toStdString();
        QCOMPARE(read_file(out / "T-字幕.srt"), "1\r\n" + s + " --> " + s + "\r\nx\r\n");
        QCOMPARE(read_file(out / "T-字幕.lrc"), lrc.toStdString() + "x");
    }

    void existing_file_replaced()
    {
        const fs::path out = fresh_dir();
        // The old content is much longer than the new, so a file overwritten without being cut
        // short would show leftover bytes.
        write_file(out / "T-字幕.txt", std::string(1000, 'o'));
        FakeReporter r;
        write_txt({cue(1, "new")}, "T", out.string(), r);
        QCOMPARE(read_file(out / "T-字幕.txt"), std::string("new"));
        QCOMPARE(files_in(out), std::vector<std::string>{"T-字幕.txt"});
    }

    void unwritable_folder_fails()
    {
        // This folder is never created, and its name cannot clash with the numbered ones of
        // fresh_dir().
        const fs::path out = fs::path(tmp.path().toStdString()) / "gone";
        FakeReporter r;
        try {
            write_srt({cue(1, "x", 0)}, "T", out.string(), r);
            // Reached when write_srt returns normally; QFAIL records the failure.
            QFAIL("no failure");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("T"));
            QCOMPARE(e.file(), (out / "T-字幕.srt").string());
            QVERIFY(!e.cause().empty());
        }
        // The opening message is out before the write fails, and no success message may follow it.
        QCOMPARE(r.statuses, std::vector<std::string>{"正在导出st字幕文件..."});
        // The writer must not create the missing output folder by itself.
        QVERIFY(!fs::exists(out));
    }

    void srt_read_back_by_a_real_reader()
    {
        const QString py = python_with_srt();
        // A missing module fails this test instead of skipping it.
        QVERIFY2(!py.isEmpty(), "no python3 with the srt module (python3-srt)");
        const fs::path out = fresh_dir();
        // Cue 3 starts later than cue 4, so the result also shows that blocks keep the order of
        // the list and are not sorted by time. Cue 2 has no time and must be absent.
        const std::vector<Cue> texts{cue(1, "<b>[Hello]</b>", 1'500'000, 2'250'000), cue(2, "untimed"),
                                     cue(3, "第一行\n第二行 &amp;", 3'725'123'456, 1'000), cue(4, "[Good night]", 65'040'000)};
        FakeReporter r;
        write_srt(texts, "T", out.string(), r);
        QProcess p;
        // The empty newline argument stops Python from translating line ends, so the parser sees
        // the file's CR LF. Adding 0.5 before int() rounds to the nearest millisecond, as the
        // seconds arrive as floating point. JSON output is plain ASCII by default, which keeps the
        // Chinese text independent of the child's console encoding.
        p.start(py, {"-c", "import srt,sys,json\n"
                           "subs=list(srt.parse(open(sys.argv[1],encoding='utf-8',newline='').read()))\n"
                           "print(json.dumps([[s.index,int(s.start.total_seconds()*1000+0.5),"
                           "int(s.end.total_seconds()*1000+0.5),s.content] for s in subs]))",
                     QString::fromStdString((out / "T-字幕.srt").string())});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonArray got = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        // Must hold before the loop below, which indexes three entries.
        QCOMPARE(got.size(), 3);
        const struct { int index; qint64 start, end; const char* content; } want[] = {
            {1, 1500, 3750, "<b>[Hello]</b>"},
            {3, 3725123, 3725124, "第一行\n第二行 &amp;"},
            {4, 65040, 66040, "[Good night]"}};
        for (int i = 0; i < 3; ++i) {
            const QJsonArray s = got[i].toArray();
            QCOMPARE(s[0].toInt(), want[i].index);
            QCOMPARE(qint64(s[1].toDouble()), want[i].start);
            QCOMPARE(qint64(s[2].toDouble()), want[i].end);
            // The parser leaves CR LF inside a text, so it is folded to LF before comparing. The
            // entity "&amp;" must come back unchanged.
            QCOMPARE(s[3].toString().replace("\r\n", "\n"), QString::fromUtf8(want[i].content));
        }
    }

    void lrc_lines_well_formed()
    {
        // Every line is one tag and its text; breaks are CR LF only, none at the end.
        const fs::path out = fresh_dir();
        std::vector<Cue> texts;
        // The widening to 64 bits comes before the multiplication: from i = 58 on the product no
        // longer fits a 32-bit int. The last cue starts at 11'099'913'643 microseconds, tagged
        // [184:59.91], so three-digit minutes are covered too.
        for (int i = 0; i < 300; ++i) texts.push_back(cue(i + 1, "<font><size=8.0>[line " + std::to_string(i) + "]</size></font>",
                                                          std::int64_t(i) * 37'123'457));
        FakeReporter r;
        write_lrc(texts, "T", out.string(), r);
        const QString lrc = QString::fromStdString(read_file(out / "T-字幕.lrc"));
        QVERIFY(!lrc.endsWith('\n'));
        // A lone LF between two cues would leave them in one piece, and the count would fall short
        // of 300.
        const QStringList lines = lrc.split("\r\n");
        QCOMPARE(lines.size(), 300);
        const QRegularExpression tag(R"(^\[(\d{2,}):([0-5]\d)\.(\d\d)\]\[line (\d+)\]$)");
        for (int i = 0; i < lines.size(); ++i) {
            const auto m = tag.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            // Cuts to milliseconds first, as the expected tags do. For i = 1 that is 37'123 ms: 0
            // minutes, 37 seconds, 12 hundredths.
            const qint64 ms = std::int64_t(i) * 37'123'457 / 1000;
            QCOMPARE(m.captured(1).toLongLong(), ms / 60'000);
            QCOMPARE(m.captured(2).toLongLong(), ms / 1000 % 60);
            QCOMPARE(m.captured(3).toLongLong(), ms % 1000 / 10);
            QCOMPARE(m.captured(4).toInt(), i);
        }
    }

    void fonts_copied_once_and_missing_ones_skipped()
    {
        const fs::path base = fs::path(tmp.path().toStdString()) / "fontcase";
        write_file(base / "a" / "x.ttf", "ax");
        write_file(base / "b" / "x.ttf", "bx");  // same name: the copy engine asks
        write_file(base / "c" / "y.otf", "cy");
        const std::string missing = (base / "nope.ttf").string();
        const fs::path out = fresh_dir();
        // Covers a missing file, an empty path and no path at all. Cue 6 repeats the path of cue
        // 1: copying it again would raise a second conflict, which the count below rules out.
        const std::vector<Cue> texts{cue(1, "a", {}, 0, (base / "a/x.ttf").string()), cue(2, "b", {}, 0, missing),
                                     cue(3, "c", {}, 0, ""), cue(4, "d"), cue(5, "e", {}, 0, (base / "b/x.ttf").string()),
                                     cue(6, "f", {}, 0, (base / "a/x.ttf").string()),
                                     cue(7, "g", {}, 0, (base / "c/y.otf").string())};
        FakeReporter r;
        r.answers.push_back({clip::ConflictAnswer::Cancel, false});  // the user cancels the second x.ttf
        write_font(texts, "T", out.string(), r);
        QCOMPARE(r.conflicts.size(), size_t(1));
        // The cancelled answer drops just that one font: y.otf, listed after it, is still copied
        // and the export still ends with the success message.
        QCOMPARE(files_in(out / "T-字体"), (std::vector<std::string>{"x.ttf", "y.otf"}));
        QCOMPARE(read_file(out / "T-字体/x.ttf"), std::string("ax"));
        QCOMPARE(read_file(out / "T-字体/y.otf"), std::string("cy"));
        QCOMPARE(r.last_status(), std::string("导出字体成功！"));
    }

    void only_missing_fonts_make_no_folder()
    {
        const fs::path out = fresh_dir();
        FakeReporter r;
        write_font({cue(1, "a", {}, 0, "/no/such/font.ttf"), cue(2, "b", {}, 0, "C:\\Fonts\\serif.ttf")}, "T",
                   out.string(), r);
        // The font folder may appear only when there is something to copy.
        QVERIFY(files_in(out).empty());
        QCOMPARE(r.statuses, (std::vector<std::string>{"正在导出字体...", "导出字体成功！"}));
    }

    // Font entries that are no file to copy: skipped and named, never a folder copied.
    void fonts_that_are_no_file_are_left_out()
    {
        const fs::path base = fs::path(tmp.path().toStdString()) / "hostilefonts";
        write_file(base / "good.ttf", "good");
        write_file(base / "dir" / "inner.ttf", "inner");
        fs::create_symlink(base / "good.ttf", base / "link.ttf");
        // In turn: a folder, a path ending in "..", a folder with a trailing slash, a link to a
        // real font, and a real font's path with a line break added. The link's target exists, so
        // a plain existence check would accept it.
        const std::vector<std::string> bad = {(base / "dir").string(), (base / "dir" / "..").string(),
                                              (base / "dir").string() + "/", (base / "link.ttf").string(),
                                              (base / "good.ttf").string() + "\n"};
        std::vector<Cue> texts{cue(1, "ok", {}, 0, (base / "good.ttf").string())};
        // The list already holds one cue, so these get serials 2 to 6.
        for (const auto& f : bad) texts.push_back(cue(int(texts.size()) + 1, "x", {}, 0, f));
        const fs::path out = fresh_dir();
        FakeReporter r;
        clip::LeftOut left_out;
        write_font(texts, "T", out.string(), r, &left_out);
        QCOMPARE(files_in(out / "T-字体"), std::vector<std::string>{"good.ttf"});
        std::vector<std::string> named;
        for (const auto& e : left_out.entries()) named.push_back(e.path);
        // Entries must come back in cue order with their paths untouched, trailing slash and line
        // break included.
        QCOMPARE(named, bad);
        QCOMPARE(r.last_status(), std::string("导出字体成功！"));
    }
};

// Runs on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestWriters)
#include "tst_writers.moc"
