/*
 * Runs export_subtitles on drafts made in a temporary host environment and compares the files
 * written, the statuses and boxes sent to the reporter and the calls of save_settings. fresh()
 * gives each test or data row a numbered base directory with an empty Out folder, so runs do not
 * see each other's output. Failures arrive as OperationError with the draft, file and cause; they
 * are provoked by broken JSON, by folders that exist already and by an observer that steps in
 * during the final flush. The tests also fix the order of work: settings are saved before a
 * draft's folder appears, and the first failure ends the run but keeps the drafts already
 * exported.
 */
#include "subtitles/subtitleexport.h"
#include "core/platform.h"
#include "core/timestamp.h"
#include "fakereporter.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <ctime>

using namespace clip::subtitles;
namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

// Holds a text, but one of type "text" and on no track, so it must not count as a subtitle.
const char* kNoSubtitles = R"({"materials":{"texts":[{"type":"text","id":"A","content":"x"}]},"tracks":[]})";

// The segments stand in reverse order of time, and one gives its times as numbers, the other as
// strings, so an export has to sort them and accept both forms. Times are in microseconds:
// 65040000 is 1 minute 5.04 seconds. The font path goes into the JSON unescaped and must not hold
// quotes or backslashes.
std::string trip_json(const std::string& font)
{
    return R"({"materials":{"videos":[],"texts":[
        {"type":"subtitle","id":"m1","content":"<b>[Hello]</b>","font_path":")" + font + R"("},
        {"type":"lyrics","id":"m2","content":"[Good night]","font_path":")" + font + R"("}]},
      "tracks":[{"type":"video","segments":[]},{"type":"text","segments":[
        {"material_id":"m2","target_timerange":{"start":65040000,"duration":2000000}},
        {"material_id":"m1","target_timerange":{"start":"1500000","duration":"2250000"}}]}]})";
}

// Sorted because a directory iterator gives no fixed order; without that, the comparisons with
// whole lists would depend on the file system. Folders are listed like files.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class TestSubtitleExport : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Numbers the base directories, as one temporary directory serves the whole test object.
    int serial = 0;

    struct Env {
        testutil::HostEnv host;
        fs::path out;
        explicit Env(const fs::path& base) : host(base), out(base / "Out") { fs::create_directories(out); }
    };
    // Returned as an unnamed temporary, so the Env is built directly in the caller's variable and
    // is not copied.
    Env fresh() { return Env(fs::path(tmp.path().toStdString()) / ("env" + std::to_string(++serial))); }

private slots:
    void exports_one_draft()
    {
        Env env = fresh();
        const fs::path font = env.host.base / "Fonts" / "serif.ttf";
        // The font has to exist, as this test also asks for it to be copied.
        write_file(font, "glyphs");
        const std::string trip = env.host.make_draft("Trip", trip_json(font.string())).string();

        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {trip};
        o.srt = o.lrc = o.font = true;
        int saves = 0;
        o.save_settings = [&] {
            ++saves;
            // On failure QVERIFY leaves just this lambda; the failure is recorded, but the export
            // goes on.
            QVERIFY(files_in(env.out).empty());  // settings come before the folder
        };
        FakeReporter r;
        const auto folders = export_subtitles(o, r);

        QCOMPARE(saves, 1);
        QCOMPARE(folders.paths.size(), size_t(1));
        const QRegularExpression name(R"(^Trip-导出的字幕-\d\d\.\d\d\.\d\d-\d\d-\d\d$)");
        QVERIFY2(name.match(QString::fromStdString(fs::path(folders.paths[0]).filename().string())).hasMatch(), folders.paths[0].c_str());
        QCOMPARE(fs::path(folders.paths[0]).parent_path(), env.out);
        // One entry in all, so no temporary folder is left beside the result.
        QCOMPARE(files_in(env.out).size(), size_t(1));
        const fs::path f = folders.paths[0];
        // The order is that of the UTF-8 bytes, which puts the font folder ahead of the subtitle
        // files.
        QCOMPARE(files_in(f), (std::vector<std::string>{"Trip-字体", "Trip-字幕.lrc", "Trip-字幕.srt", "Trip-字幕.txt"}));
        // The plain text drops both the tags and the square brackets, follows the time order and
        // has no line break at the end.
        QCOMPARE(read_file(f / "Trip-字幕.txt"), std::string("Hello\r\nGood night"));
        // Tags and brackets are kept here. The first end time is 1500000 + 2250000 = 3750000, or
        // 00:00:03,750.
        QCOMPARE(read_file(f / "Trip-字幕.srt"), std::string("1\r\n00:00:01,500 --> 00:00:03,750\r\n<b>[Hello]</b>\r\n\r\n"
                                                             "2\r\n00:01:05,040 --> 00:01:07,040\r\n[Good night]\r\n"));
        // Lyrics lose the tags but keep the brackets, and times go down to hundredths: 65040000
        // becomes 01:05.04.
        QCOMPARE(read_file(f / "Trip-字幕.lrc"), std::string("[00:01.50][Hello]\r\n[01:05.04][Good night]"));
        QCOMPARE(files_in(f / "Trip-字体"), std::vector<std::string>{"serif.ttf"});
        QCOMPARE(r.statuses.front(), std::string("正在导出..."));
        // The exact count makes an added or dropped message fail the test.
        QCOMPARE(r.statuses.size(), size_t(9));
        QCOMPARE(r.last_status(), std::string("导出字体成功！"));
        QVERIFY(r.boxes.empty());
    }

    void boxes_choose_the_writers_data()
    {
        QTest::addColumn<bool>("srt");
        QTest::addColumn<bool>("lrc");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("files");
        // The text file is written whichever boxes are set, so the counts start at 1.
        QTest::newRow("none") << false << false << "纯文本文件导出成功！" << 1;
        QTest::newRow("srt only") << true << false << "srt字幕文件导出成功！" << 2;
        QTest::newRow("lrc only") << false << true << "lrc歌词文件导出成功！..." << 2;
    }
    void boxes_choose_the_writers()
    {
        QFETCH(bool, srt);
        QFETCH(bool, lrc);
        QFETCH(QString, last);
        QFETCH(int, files);
        Env env = fresh();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        // The font named here does not exist, which must not matter in a run that exports no
        // fonts.
        o.group = {env.host.make_draft("Trip", trip_json("/no/font.ttf")).string()};
        o.srt = srt;
        o.lrc = lrc;
        FakeReporter r;
        const auto folders = export_subtitles(o, r);  // no save_settings: nothing to call
        QCOMPARE(folders.paths.size(), size_t(1));
        QCOMPARE(int(files_in(folders.paths[0]).size()), files);
        QCOMPARE(QString::fromStdString(r.last_status()), last);
    }

    void draft_without_subtitles_is_passed_with_a_warning()
    {
        Env env = fresh();
        const auto a = env.host.make_draft("Empty", kNoSubtitles).string();
        const auto b = env.host.make_draft("Trip", trip_json("")).string();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {a, b};
        int saves = 0;
        o.save_settings = [&] { ++saves; };
        FakeReporter r;
        const auto folders = export_subtitles(o, r);
        QCOMPARE(r.boxes.size(), size_t(1));
        QCOMPARE(r.boxes[0].kind, std::string("warning"));
        QCOMPARE(r.boxes[0].title, std::string("缺少内容"));
        QCOMPARE(r.boxes[0].text, std::string("你选择的草稿Empty中没有找到字幕！"));
        // Two drafts but one save: the settings are not saved for the draft that is passed over.
        QCOMPARE(saves, 1);
        QCOMPARE(folders.paths.size(), size_t(1));
        QVERIFY(fs::path(folders.paths[0]).filename().string().starts_with("Trip-导出的字幕-"));
        QCOMPARE(files_in(env.out).size(), size_t(1));
    }

    void no_draft_with_subtitles()
    {
        Env env = fresh();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        // Subtitles are missing in two ways: draft A has a text of another type, draft B an empty
        // list and no tracks at all.
        o.group = {env.host.make_draft("A", kNoSubtitles).string(),
                   env.host.make_draft("B", R"({"materials":{"texts":[]}})").string()};
        bool saved = false;
        o.save_settings = [&] { saved = true; };
        FakeReporter r;
        QVERIFY(export_subtitles(o, r).paths.empty());
        QCOMPARE(r.boxes.size(), size_t(2));
        QCOMPARE(r.boxes[1].text, std::string("你选择的草稿B中没有找到字幕！"));
        // The closing status replaces the opening one, so the user is not left with a message that
        // the export is still running.
        QCOMPARE(r.statuses, (std::vector<std::string>{"正在导出...", "未导出字幕：所选草稿中没有找到字幕"}));
        QVERIFY(!saved);
        QVERIFY(files_in(env.out).empty());
    }

    void existing_output_folder_is_never_written_into()
    {
        // The same draft exported twice within one second: the folder is there already.
        Env env = fresh();
        const auto trip = env.host.make_draft("Trip", trip_json("")).string();
        const std::time_t now = std::time(nullptr);
        // The export takes its own time, which the test cannot know, so folders for twelve seconds
        // are made, from one before now to ten after. Whichever second it picks in that span is
        // taken.
        for (std::time_t t = now - 1; t <= now + 10; ++t)
            write_file(env.out / ("Trip-导出的字幕-" + clip::time_stamp(t)) / "first.txt", "first run");
        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {trip};
        o.srt = true;
        int saves = 0;
        o.save_settings = [&] { ++saves; };
        FakeReporter r;
        try {
            export_subtitles(o, r);
            QFAIL("no failure");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("Trip"));
            QVERIFY(fs::path(e.file()).filename().string().starts_with("Trip-导出的字幕-"));
        }
        // The settings were saved before the clash was found, in the usual order.
        QCOMPARE(saves, 1);
        // Looks into each folder in the export folder, so files added to an old one or a work
        // folder left behind would both show.
        for (const auto& d : fs::directory_iterator(env.out))
            QCOMPARE(files_in(d.path()), std::vector<std::string>{"first.txt"});
        QCOMPARE(r.statuses, std::vector<std::string>{"正在导出..."});
    }

    // A draft name of 80 Chinese characters (240 bytes) and the suffix pass
    // the 255 bytes a name may have: the draft's part of the folder's name is
    // shortened. The files inside keep the draft's name while it fits (80
    // characters), and are shortened the same way when it does not (85).
    void long_draft_name_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("in_files");  // characters of the name the files keep
        // Each character takes 3 bytes. The folder's suffix has 31 bytes, so 240 + 31 = 271 is too
        // long, and 74 characters remain: 222 + 31 = 253. The suffix "-字幕.lrc" has 11, and 240 +
        // 11 = 251 fits.
        QTest::newRow("80 characters") << 80 << 80;
        // The name alone fills 255 bytes. With the 11 bytes of the file suffix, 81 characters fit
        // (243 + 11 = 254) and 82 would not (257).
        QTest::newRow("85 characters") << 85 << 81;
    }
    void long_draft_name()
    {
        QFETCH(int, length);
        QFETCH(int, in_files);
        Env env = fresh();
        // 4 x 22 = 88 characters, enough for the longest row.
        const QString full = QString("旅行日记").repeated(22);
        const std::string name = full.left(length).toStdString();
        const auto trip = env.host.make_draft(name, trip_json("")).string();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {trip};
        o.srt = o.lrc = true;
        FakeReporter r;
        const auto made = export_subtitles(o, r);
        QCOMPARE(made.paths.size(), size_t(1));
        const std::string folder = fs::path(made.paths[0]).filename().string();
        QCOMPARE(files_in(env.out), std::vector<std::string>{folder});  // no work folder beside it
        // The second condition says that one more 3-byte character would not have fitted, so the
        // name is cut no shorter than needed.
        QVERIFY2(folder.size() <= 255 && folder.size() + 3 > 255, folder.c_str());
        // Allows the name to stop after any whole character. A cut inside one would leave invalid
        // UTF-8, which decodes to a replacement character and does not match.
        QVERIFY2(QRegularExpression(R"(^(旅行日记)+(旅行日|旅行|旅)?-导出的字幕-\d\d\.\d\d\.\d\d-\d\d-\d\d$)")
                     .match(QString::fromStdString(folder))
                     .hasMatch(),
                 folder.c_str());
        const std::string kept = full.left(in_files).toStdString();
        QCOMPARE(files_in(made.paths[0]), (std::vector<std::string>{kept + "-字幕.lrc", kept + "-字幕.srt", kept + "-字幕.txt"}));
        QVERIFY(r.last_status().starts_with("lrc歌词文件导出成功！"));
    }

    // The output cannot take its final name (the flush fails, or the export
    // folder went away under it): the error names the real cause and no
    // hidden work folder stays in the export folder.
    void failed_finish_leaves_no_work_folder_data()
    {
        QTest::addColumn<bool>("flush_fails");
        QTest::newRow("flush fails") << true;
        QTest::newRow("export folder replaced") << false;
    }
    void failed_finish_leaves_no_work_folder()
    {
        QFETCH(bool, flush_fails);
        Env env = fresh();
        const auto trip = env.host.make_draft("Trip", trip_json("")).string();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {trip};
        const fs::path moved = env.host.base / "Moved";
        // Only the flush of the whole output, not those of the files written into it.
        clip::platform::set_durable_observer([&](clip::platform::DurableStep step, const std::string& path, const std::string&) {
            // Files written into the output have the work folder as parent, not the export folder,
            // so their flushes pass with 0.
            if (step != clip::platform::DurableStep::Flush || fs::path(path).parent_path() != env.out) return 0;
            if (flush_fails) return EIO;
            // The export folder is swapped for an empty one before the rename.
            fs::rename(env.out, moved);
            // The new folder has the old name but not the finished work folder, so the rename
            // fails because its source does not exist.
            fs::create_directory(env.out);
            return 0;
        });
        FakeReporter r;
        std::string cause;
        try {
            export_subtitles(o, r);
        } catch (const clip::OperationError& e) {
            cause = e.cause();
        }
        // The observer holds references to locals of this function and must be removed before it
        // returns. This is why the cause is only stored in the catch block: a failed check there
        // would return with the observer still set.
        clip::platform::set_durable_observer({});
        QVERIFY2(!cause.empty(), "no failure");
        // Code 0 would mean that the error number was lost before the message was made.
        QVERIFY2(cause.find("代码 0") == std::string::npos, cause.c_str());
        QVERIFY2(cause.find(flush_fails ? "读写磁盘时出错" : "不存在") != std::string::npos, cause.c_str());
        QCOMPARE(files_in(env.out), std::vector<std::string>{});
    }

    void failure_ends_the_run_data()
    {
        QTest::addColumn<bool>("bad_json");  // else the export folder is missing
        QTest::newRow("extraction fails") << true;
        QTest::newRow("export folder missing") << false;
    }
    void failure_ends_the_run()
    {
        QFETCH(bool, bad_json);
        Env env = fresh();
        const auto first = env.host.make_draft("First", trip_json("")).string();
        // The temporary string behind c_str() lives until the end of the full expression, so the
        // pointer is valid while the draft is made.
        const auto broken = env.host.make_draft("Broken", bad_json ? R"({"materials":)" : trip_json("").c_str()).string();
        const auto third = env.host.make_draft("Third", trip_json("")).string();
        SubtitleOptions o;
        o.export_dir = env.out.string();
        o.group = {first, broken, third};
        std::string missing_out;
        int saves = 0;
        o.save_settings = [&] {
            // Once the first draft is written, the export folder vanishes for the rest.
            if (++saves == 2 && !bad_json) {
                // This is the save for the second draft: First has been written, and the folder
                // for Broken has not been made yet.
                missing_out = o.export_dir;
                fs::rename(env.out, env.host.base / "Moved");
            }
        };
        FakeReporter r;
        try {
            export_subtitles(o, r);
            QFAIL("no failure");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("Broken"));
            if (bad_json) {
                QCOMPARE(e.file(), broken + "/draft_content.json");
                QVERIFY(e.cause().find("JSON") != std::string::npos);
            } else {
                QVERIFY(e.file().starts_with(missing_out + "/Broken-导出的字幕-"));
            }
        }
        // In the second case First's output moved along with the export folder.
        const fs::path out = bad_json ? env.out : env.host.base / "Moved";
        const auto made = files_in(out);
        // One folder, so Broken left nothing behind and Third was not tried, though its draft is
        // good.
        QCOMPARE(made.size(), size_t(1));
        QVERIFY(made[0].starts_with("First-"));
        // Broken JSON stops the draft before its settings are saved; a missing export folder shows
        // only after that.
        QCOMPARE(saves, bad_json ? 1 : 2);
        // The last status still comes from First: a failure is reported by the exception, not by a
        // status.
        QCOMPARE(r.last_status(), std::string("纯文本文件导出成功！"));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleExport)
#include "tst_subtitleexport.moc"
