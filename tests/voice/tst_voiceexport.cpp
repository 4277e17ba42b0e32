/*
 * Runs clip::voice::export_voice on drafts built in a temporary folder and checks what comes out:
 * folder and file names, file bytes, status texts, boxes and thrown errors. A test writes its
 * drafts with draft(), fills a VoiceOptions, runs the export with a FakeReporter that records what
 * it is told and hands back queued answers, then looks up the result with output_of() and
 * entries(). The tests share only the folders that init() renews. A slot whose name ends in _data
 * supplies the rows for the slot of the same name without that ending.
 */
#include "fakereporter.h"
#include "testutil.h"
#include "core/leftout.h"
#include "core/platform.h"
#include "core/timestamp.h"
#include "voice/clips.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace fs = std::filesystem;
using clip::voice::VoiceOptions;

namespace {

// One entry of the draft's audio list. The default type marks a voice clip, so three values are
// enough for one; a test passes a fourth value such as "music" to add an entry the export must
// pass over.
struct Item {
    std::string name, path, tone, type = "text_to_audio";
};

std::string json_text(const std::string& s)
{
    std::string out = "\"";
    // Unsigned matters: where char is signed, the UTF-8 bytes from 0x80 up would be negative, pass
    // the test for < 0x20 and be escaped as control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // An escape takes six characters and the terminating null, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string content(const std::vector<Item>& items)
{
    std::string j = "{\"materials\":{\"texts\":[],\"audios\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        // The std::string around the literal is needed because the conditional before it yields a
        // plain char pointer, and two of those cannot be joined with +.
        j += (i ? "," : "") + std::string("{\"type\":") + json_text(it.type) + ",\"name\":" + json_text(it.name) +
             ",\"path\":" + json_text(it.path) + ",\"tone_type\":" + json_text(it.tone) + "}";
    }
    return j + "]}}";
}

// Names directly below dir, sorted because directory iteration has no fixed order. Hidden entries
// are included, so comparing the whole list also catches a work folder left behind. A missing
// folder gives the same empty list as an empty one.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> v;
    if (!fs::exists(dir)) return v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Checks the shape only, five pairs of digits with their separators, not whether the numbers make
// a real time.
const QRegularExpression kStamp("^\\d\\d\\.\\d\\d\\.\\d\\d-\\d\\d-\\d\\d$");

}  // namespace

class TestVoiceExport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Drafts go below root and results below exports. Both lie inside tmp and are valid only after
    // init() has run.
    fs::path root, exports;

    // Writes a draft's JSON and the files in its textReading folder. The two lists are
    // independent: an item without a file gives a missing clip. With no clip_files, textReading is
    // not created at all, which the linked-folder row relies on.
    fs::path draft(const std::string& name, const std::vector<Item>& items,
                   const std::vector<std::pair<std::string, std::string>>& clip_files)
    {
        const fs::path d = root / name;
        testutil::write_file(d / "draft_content.json", content(items));
        for (const auto& [file, data] : clip_files) testutil::write_file(d / "textReading" / file, data);
        return d;
    }

    // The one output folder of a draft, checked against its name pattern.
    fs::path output_of(const std::string& draft_name)
    {
        // Returns an empty path when no folder matches, when more than one does, or when the stamp
        // has the wrong shape.
        const auto all = entries(exports);
        // The separator belongs to the prefix, so looking for draft "a" does not pick up the
        // output of a draft whose name merely begins with "a".
        const std::string prefix = draft_name + "-收集的配音-";
        std::vector<std::string> mine;
        for (const auto& c : all)
            if (c.starts_with(prefix)) mine.push_back(c);
        if (mine.size() != 1) return {};
        const QString stamp = QString::fromStdString(mine[0].substr(prefix.size()));
        if (!kStamp.match(stamp).hasMatch()) return {};
        return exports / mine[0];
    }

private slots:
    // QtTest calls this before each test function and again before each data row. Replacing tmp
    // destroys the previous QTemporaryDir, which deletes its tree, so no row sees another's files.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        root = fs::path(tmp->path().toStdString()) / "Drafts";
        exports = fs::path(tmp->path().toStdString()) / "导出 folder";
        fs::create_directories(root);
        fs::create_directories(exports);
    }

    // The music entry between the two voice clips takes no number, so the second clip is 2 and not
    // 3. Each clip is found by the last part of its stored path, whichever separator it uses, and
    // is written with a .wav name and unchanged bytes, even from an .mp3.
    void clips_in_serial_order()
    {
        // Stored paths from other machines; the files come from this draft's textReading.
        const fs::path d = draft("旅行", {{"你好", "C:\\Users\\old\\textReading\\a1.mp3", "温柔女声"},
                                          {"bgm", "/music/bgm.mp3", "", "music"},
                                          {"再见", "/Users/old/Movies/textReading/b2.wav", "male"}},
                                 {{"a1.mp3", "first clip"}, {"b2.wav", "second clip"}});
        FakeReporter rep;
        int saved = 0;
        std::size_t statuses_at_save = 0;
        // The callback notes how many statuses had been reported when it ran. One means it came
        // after the collecting message and before the closing one.
        VoiceOptions o{exports.string(), {d.string()}, false, [&] { ++saved; statuses_at_save = rep.statuses.size(); }};
        const auto result = clip::voice::export_voice(o, rep);

        const fs::path out = output_of("旅行");
        QVERIFY(!out.empty());
        QCOMPARE(result.paths, std::vector<std::string>{out.string()});
        QCOMPARE(entries(out), (std::vector<std::string>{"1-你好-温柔女声.wav", "2-再见-male.wav"}));
        QCOMPARE(testutil::read_file(out / "1-你好-温柔女声.wav"), std::string("first clip"));
        QCOMPARE(testutil::read_file(out / "2-再见-male.wav"), std::string("second clip"));
        QCOMPARE(rep.statuses, (std::vector<std::string>{"正在收集配音...", "语音导出完毕！"}));
        QCOMPARE(saved, 1);
        QCOMPARE(statuses_at_save, std::size_t(1));
        QVERIFY(rep.boxes.empty());
        QVERIFY(rep.opened.empty());
        // The sources stay where they were.
        QVERIFY(fs::exists(d / "textReading/a1.mp3"));
    }

    // A run of the same second finds its output folder taken by an earlier
    // one: the clips go in only after the question a copy into it asks.
    void same_second_asks_before_replacing_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("replace") << int(clip::ConflictAnswer::Replace);
        QTest::newRow("cancel") << int(clip::ConflictAnswer::Cancel);
    }
    void same_second_asks_before_replacing()
    {
        QFETCH(int, answer);
        const fs::path d = draft("d", {{"one", "1.wav", "v"}}, {{"1.wav", "new"}});
        // The earlier run's folder, for every second this run may start in.
        const std::time_t now = std::time(nullptr);
        // Occupies the folder names for 121 consecutive seconds, from one before now to 119 after,
        // so the run meets a taken name even if it starts a little later.
        for (std::time_t t = now - 1; t < now + 120; ++t)
            testutil::write_file(exports / ("d-收集的配音-" + clip::time_stamp(t)) / "1-one-v.wav", "old");
        FakeReporter rep;
        rep.answers.push_back({clip::ConflictAnswer(answer), false});
        VoiceOptions o{exports.string(), {d.string()}, false, {}};
        const auto result = clip::voice::export_voice(o, rep);
        QCOMPARE(rep.conflicts.size(), std::size_t(1));
        QCOMPARE(int(rep.conflicts[0].kind), int(clip::ConflictKind::ReplaceFile));
        QCOMPARE(rep.conflicts[0].source, (d / "textReading" / "1.wav").string());
        // The output path is returned in the cancel row too, so both rows can look there; at(0)
        // throws if it were missing.
        QCOMPARE(rep.conflicts[0].target, result.paths.at(0) + "/1-one-v.wav");
        // Replace must bring in the new bytes and end with the completion text. Cancel must keep
        // the old bytes and must not claim completion.
        const bool replaced = answer == int(clip::ConflictAnswer::Replace);
        QCOMPARE(testutil::read_file(result.paths.at(0) + "/1-one-v.wav"), std::string(replaced ? "new" : "old"));
        QCOMPARE(rep.last_status().starts_with("语音导出完毕！"), replaced);
        // Nothing of ours is left behind.
        for (const auto& e : fs::directory_iterator(exports))
            QVERIFY2(!e.path().filename().string().starts_with(".cliptessa-"), e.path().c_str());
    }

    // The option to open the folder is on, yet nothing may be opened or created when no clip is
    // found. The warning does not stop the run, which still reaches its closing status.
    void draft_without_clips()
    {
        const fs::path d = draft("空草稿", {{"bgm", "/m/bgm.mp3", "", "music"}}, {});
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string()}, true, {}};
        QVERIFY(clip::voice::export_voice(o, rep).paths.empty());
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.boxes[0].kind, std::string("warning"));
        QCOMPARE(rep.boxes[0].title, std::string("缺少内容"));
        QCOMPARE(rep.boxes[0].text, std::string("你选择的草稿空草稿中没有找到配音！"));
        QVERIFY(entries(exports).empty());
        QVERIFY(rep.opened.empty());
        QCOMPARE(rep.last_status(), std::string("语音导出完毕！"));
    }

    // The empty draft stands in the middle to show that the run goes on past it. It adds the
    // single box but no path and no opening, so the shared export folder is opened twice for three
    // drafts.
    void two_drafts_open_the_export_folder_after_each()
    {
        const fs::path a = draft("a", {{"x", "x.wav", "v"}}, {{"x.wav", "ax"}});
        const fs::path none = draft("none", {}, {});
        const fs::path b = draft("b", {{"y", "y.wav", "v"}}, {{"y.wav", "by"}});
        FakeReporter rep;
        VoiceOptions o{exports.string(), {a.string(), none.string(), b.string()}, true, {}};
        const auto result = clip::voice::export_voice(o, rep);
        QCOMPARE(result.paths, (std::vector<std::string>{output_of("a").string(), output_of("b").string()}));
        QCOMPARE(entries(output_of("a")), std::vector<std::string>{"1-x-v.wav"});
        QCOMPARE(entries(output_of("b")), std::vector<std::string>{"1-y-v.wav"});
        QCOMPARE(rep.opened, (std::vector<std::string>{exports.string(), exports.string()}));
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.last_status(), std::string("语音导出完毕！"));
    }

    // A draft name of 80 Chinese characters (240 bytes) and the suffix pass
    // the 255 bytes a name may have: the draft's part of the folder's name is
    // shortened, and nothing hidden stays behind.
    void long_draft_name()
    {
        const std::string name = QString("旅行日记").repeated(20).toStdString();
        const fs::path d = draft(name, {{"你好", "a1.mp3", "温柔女声"}}, {{"a1.mp3", "first clip"}});
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string()}, false, {}};
        const auto result = clip::voice::export_voice(o, rep);
        QCOMPARE(result.paths.size(), std::size_t(1));
        // Taken from the result because output_of() would search for the uncut draft name.
        const std::string folder = fs::path(result.paths[0]).filename().string();
        QCOMPARE(entries(exports), std::vector<std::string>{folder});
        // The fixed part is 31 bytes, 17 for the middle text and 14 for the stamp, which leaves
        // 224. That holds 74 characters of three bytes, 222 in all, so the name has 253 bytes. One
        // more character would make 256, which the second condition confirms.
        QVERIFY2(folder.size() <= 255 && folder.size() + 3 > 255, folder.c_str());
        // The optional tail accepts a cut inside the repeated word but only between whole
        // characters. Here 74 characters are 18 full words and two characters more.
        QVERIFY2(QRegularExpression(R"(^(旅行日记)+(旅行日|旅行|旅)?-收集的配音-\d\d\.\d\d\.\d\d-\d\d-\d\d$)")
                     .match(QString::fromStdString(folder))
                     .hasMatch(),
                 folder.c_str());
        QCOMPARE(entries(result.paths[0]), std::vector<std::string>{"1-你好-温柔女声.wav"});
        QCOMPARE(rep.last_status(), std::string("语音导出完毕！"));
    }

    // The clips cannot be put on the disk: the error names the cause, and
    // the hidden folder they were collected in does not stay behind.
    void failed_flush_leaves_no_work_folder()
    {
        const fs::path d = draft("d", {{"one", "1.wav", "v"}}, {{"1.wav", "1"}});
        // A nonzero return makes the observed step fail with that errno value, while 0 lets it go
        // ahead. Here each flush fails with EIO.
        clip::platform::set_durable_observer([](clip::platform::DurableStep step, const std::string&, const std::string&) {
            return step == clip::platform::DurableStep::Flush ? EIO : 0;
        });
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string()}, false, {}};
        // Stays empty if nothing is thrown, so the check on the text below fails in that case as
        // well.
        std::string cause;
        try {
            clip::voice::export_voice(o, rep);
        } catch (const clip::OperationError& e) {
            cause = e.cause();
        }
        // Cleared before the checks, because a failed check returns from the function at once and
        // would leave the observer active for the tests that follow.
        clip::platform::set_durable_observer({});
        QVERIFY2(cause.find("读写磁盘时出错") != std::string::npos, cause.c_str());
        QCOMPARE(entries(exports), std::vector<std::string>{});
    }

    // Unlike a clip that is a folder or a link, a clip whose file is absent stops everything: clip
    // 3 is not copied, the later draft is not started, nothing is opened and the status stays at
    // collecting.
    void missing_clip_file_ends_the_run()
    {
        const fs::path d = draft("d", {{"one", "1.wav", "v"}, {"two", "2.wav", "v"}, {"three", "3.wav", "v"}},
                                 {{"1.wav", "1"}, {"3.wav", "3"}});
        const fs::path later = draft("later", {{"x", "x.wav", "v"}}, {{"x.wav", "x"}});
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string(), later.string()}, true, {}};
        try {
            clip::voice::export_voice(o, rep);
            QFAIL("no error");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("d"));
            QCOMPARE(e.file(), (d / "textReading/2.wav").string());
            QVERIFY(e.cause().find("SHFileOperation failed: 0x") != std::string::npos);
        }
        // The clip copied before the failure is kept, under the final folder name.
        QCOMPARE(entries(output_of("d")), std::vector<std::string>{"1-one-v.wav"});
        QVERIFY(output_of("later").empty());
        QVERIFY(rep.opened.empty());
        QCOMPARE(rep.last_status(), std::string("正在收集配音..."));
    }

    // The folder exists but holds no JSON, so the error names the file that was expected in it.
    // The finished output of the earlier draft stays.
    void unreadable_draft_ends_the_run_after_earlier_drafts()
    {
        const fs::path a = draft("a", {{"x", "x.wav", "v"}}, {{"x.wav", "ax"}});
        const fs::path not_draft = root / "just a folder";
        fs::create_directories(not_draft);
        FakeReporter rep;
        VoiceOptions o{exports.string(), {a.string(), not_draft.string()}, false, {}};
        try {
            clip::voice::export_voice(o, rep);
            QFAIL("no error");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("just a folder"));
            QCOMPARE(e.file(), (not_draft / "draft_content.json").string());
            QVERIFY(!e.cause().empty());
        }
        QCOMPARE(entries(output_of("a")), std::vector<std::string>{"1-x-v.wav"});
        QVERIFY(rep.last_status() != "语音导出完毕！");
    }

    // A clip that is no file, or that a link would fetch from outside the
    // draft, is skipped and named; the other clips and the run go on.
    void clip_that_is_no_file_is_left_out_data()
    {
        // Only what follows the last separator of the stored path counts. A path ending in a
        // separator therefore leaves an empty name, and the box shows "textReading/" itself.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("named");  // below the draft
        QTest::newRow("empty") << "" << "textReading/";
        QTest::newRow("trailing slash") << "/old/textReading/" << "textReading/";
        QTest::newRow("trailing backslash") << "C:\\old\\textReading\\" << "textReading/";
        QTest::newRow("dot") << "/old/textReading/." << "textReading/.";
        QTest::newRow("dot dot") << "C:\\old\\.." << "textReading/..";
        QTest::newRow("folder") << "/old/textReading/sub" << "textReading/sub";
        QTest::newRow("link to a file outside") << "/old/textReading/out.wav" << "textReading/out.wav";
        // The test compares against this row's name to choose its setup, so the text must be the
        // same in both places. The box names the linked folder here, not the clip.
        QTest::newRow("textReading is a link") << "/old/textReading/real.wav" << "textReading";
    }
    void clip_that_is_no_file_is_left_out()
    {
        QFETCH(QString, stored);
        QFETCH(QString, named);
        const fs::path outside = root / "outside";
        // This folder lies beside the draft, not in it, and its marker text would give away any
        // copy made through a link.
        testutil::write_file(outside / "real.wav", "SECRET");
        testutil::write_file(outside / "secret.wav", "SECRET");
        const std::string tag = QTest::currentDataTag();
        fs::path d;
        if (tag == "textReading is a link") {
            // No clip files are passed, so the name textReading is still free for the link.
            d = draft("d", {{"t", stored.toStdString(), "v"}}, {});
            fs::create_directory_symlink(outside, d / "textReading");
        } else {
            // The file sub/x.wav exists to make "sub" a real folder for the row that points at it;
            // good.wav is the clip that must survive in each row of this branch.
            d = draft("d", {{"t", stored.toStdString(), "v"}, {"ok", "/old/good.wav", "v"}},
                      {{"good.wav", "g"}, {"sub/x.wav", "x"}});
            fs::create_symlink(outside / "secret.wav", d / "textReading" / "out.wav");
        }
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string()}, false, {}};
        clip::voice::export_voice(o, rep);
        QCOMPARE(rep.last_status(), std::string("语音导出完毕！"));
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.boxes[0].title, std::string(clip::kSkippedTitle));
        QVERIFY2(rep.boxes[0].text.find((d / named.toStdString()).string()) != std::string::npos,
                 rep.boxes[0].text.c_str());
        // Only the good clip was copied; nothing from outside.
        std::vector<std::string> copied;
        for (const auto& c : entries(exports))
            for (auto& e : fs::recursive_directory_iterator(exports / c)) {
                // The link check is separate because is_regular_file() follows links and would
                // accept a link to a file.
                QVERIFY(e.is_regular_file() && !e.is_symlink());
                QVERIFY(testutil::read_file(e.path()) != "SECRET");
                copied.push_back(e.path().filename().string());
            }
        // The skipped clip keeps its number, so the good one is still 2. With the whole folder
        // linked there is no good clip, and nothing may be copied.
        if (tag == "textReading is a link") QVERIFY(copied.empty());
        else QCOMPARE(copied, std::vector<std::string>{"2-ok-v.wav"});
    }

    // The two columns become the clip's name and tone, both of which go into the output file name.
    // The long row has 400 characters of three bytes, 1200 bytes against a limit of 255.
    void hostile_names_land_inside_the_output_folder_data()
    {
        QTest::addColumn<QString>("txt");
        QTest::addColumn<QString>("tune");
        QTest::newRow("slash") << "../../escape" << "a/b";
        QTest::newRow("backslash") << "..\\..\\escape" << "x\\y";
        QTest::newRow("colon and friends") << "C:\\Windows*?" << "<|>\"";
        QTest::newRow("dot dot") << ".." << "..";
        QTest::newRow("control") << QString("line1\nline2\r\t") << QString(QChar(1));
        QTest::newRow("long chinese") << QString("长").repeated(400) << "温柔女声";
        QTest::newRow("empty") << "" << "";
    }
    // Whatever the row holds, there must be one regular .wav file directly in the output folder,
    // with a name of at most 255 bytes and the source's content.
    void hostile_names_land_inside_the_output_folder()
    {
        QFETCH(QString, txt);
        QFETCH(QString, tune);
        const fs::path d = draft("h", {{txt.toStdString(), "C:/x/textReading/src.wav", tune.toStdString()}},
                                 {{"src.wav", "payload"}});
        FakeReporter rep;
        VoiceOptions o{exports.string(), {d.string()}, false, {}};
        clip::voice::export_voice(o, rep);
        const fs::path out = output_of("h");
        QVERIFY(!out.empty());
        const auto files = entries(out);
        QCOMPARE(files.size(), std::size_t(1));
        QVERIFY(fs::is_regular_file(out / files[0]));
        QVERIFY(files[0].ends_with(".wav"));
        QVERIFY(files[0].size() <= 255);
        QCOMPARE(testutil::read_file(out / files[0]), std::string("payload"));
        // Nothing landed anywhere else.
        QCOMPARE(entries(exports).size(), std::size_t(1));
        // Counts the whole temporary tree, so a file that climbed out of the export folder into a
        // folder above it there would raise the number.
        std::size_t everything = 0;
        for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(tmp->path().toStdString())) ++everything;
        QCOMPARE(everything, std::size_t(8));  // Drafts, h, its json, textReading, src.wav, export, out, clip
    }
};

// Starts without a GUI application, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVoiceExport)
#include "tst_voiceexport.moc"
