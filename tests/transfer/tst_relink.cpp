// Relinking a draft's missing files to what a search of named folders finds.
#include "core/paths.h"
#include "core/reporter.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/relink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using clip::transfer::MissingKind;
using clip::transfer::RelinkItem;
using clip::transfer::RelinkOptions;
using clip::transfer::RelinkResult;
using testutil::read_file;
using testutil::write_file;

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Equal size and seed give equal bytes, so a file can be made different from another by seed, by
// size or by changing one byte of a copy.
std::string noise(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// Text that does not parse gives an empty object, so a damaged file shows up as a failed
// comparison with the expected document.
QJsonObject json_of(const fs::path& file)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(read_file(file))).object();
}

void write_json(const fs::path& file, const QJsonObject& o)
{
    write_file(file, QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString());
}

// Builds the document that lists the media paths. The ids follow the position, m0, m1 and so on,
// because the size is read before the append. The same function makes the input and the expected
// result, which then differ in the paths alone.
QJsonObject meta_of(const QStringList& paths)
{
    QJsonArray value;
    for (const auto& p : paths) value.append(QJsonObject{{"file_Path", p}, {"id", "m" + QString::number(value.size())}});
    return QJsonObject{{"draft_materials", QJsonArray{QJsonObject{{"type", 0}, {"value", value}}}}};
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Keeps the order of the items, so the comparisons below also check the order in which results are
// listed.
QStringList names_of(const std::vector<RelinkItem>& items)
{
    QStringList r;
    for (const auto& i : items) r << QString::fromStdString(clip::last_component(i.missing.path));
    return r;
}

// A picture of the whole draft folder, taken before and after a call to show that no file was
// changed, added or removed.
std::map<std::string, std::string> draft_files(const fs::path& draft)
{
    return testutil::tree_of(draft);
}

}  // namespace

class TestRelink : public QObject {
    Q_OBJECT
private slots:
    void links_the_one_file_and_lists_the_rest();
    void candidates_told_apart_data();
    void candidates_told_apart();
    void one_file_for_two_missing_paths_is_not_guessed();
    void intact_voice_clips_stay();
    void refusals_data();
    void refusals();
};

// The draft names seven missing files; the search folder holds one deep
// down, identical copies, two of one size that differ, the right file beside
// a decoy of another size, and one only behind a link to a folder.
void TestRelink::links_the_one_file_and_lists_the_rest()
{
    QTemporaryDir tmp;
    const fs::path base = fs::path(tmp.path().toStdString());
    const fs::path draft = base / "Drafts/Trip", search = base / "search", outside = base / "outside";

    const std::string big = noise(3 * MiB, 1);
    write_file(search / "a/b/c/d/e/f/one.mp4", noise(1000, 2));
    write_file(search / "x/two.mp4", big);
    write_file(search / "y/z/two.mp4", big);
    // Same size as big with one bit changed in the last byte, so the size cannot tell the two
    // three.mp4 apart; their content has to be read.
    std::string other = big;
    other.back() ^= 1;
    write_file(search / "x/three.mp4", big);
    write_file(search / "y/three.mp4", other);
    write_file(search / "x/four.mp4", noise(500, 3));
    write_file(search / "q/four.mp4", noise(501, 4));  // the decoy
    write_file(search / "fonts/serif.ttf", "font");
    write_file(search / "voice/v1.wav", "RIFF");
    write_file(outside / "five.mp4", "behind a link");
    write_file(outside / "one.mp4", "behind a link, another size");
    // five.mp4 exists only behind this folder link and is expected as not found, so the search
    // must not follow links to folders.
    fs::create_directory_symlink(outside, search / "linked");
    // A link to a file of another size. Were it counted as a candidate, one.mp4 would have two
    // different files and become ambiguous instead of linked.
    fs::create_symlink(outside / "one.mp4", search / "x/one.mp4");
    const auto four_time = fs::last_write_time(search / "q/four.mp4");

    // This file exists, so its path is not missing: it must stay in the document and appear in
    // none of the result lists.
    const fs::path here = base / "here.mp4";
    write_file(here, "present");
    const QString old = "/old/shoot/";
    const QStringList media{old + "one.mp4", old + "two.mp4", old + "three.mp4", old + "four.mp4", old + "five.mp4", q(here)};
    write_json(draft / "draft_meta_info.json", meta_of(media));
    // Two entries here must stay as they are. one.mp4.bak begins with the path of a missing file
    // but is another path, and the extract_music entry shares the name v1.wav with the voice clip
    // without being taken for it.
    const QJsonObject content{
        {"materials",
         QJsonObject{
             {"videos", QJsonArray{QJsonObject{{"path", old + "one.mp4"}}, QJsonObject{{"path", old + "one.mp4.bak"}}}},
             {"texts", QJsonArray{QJsonObject{{"id", "T1"}, {"type", "subtitle"}, {"font_path", "/old/fonts/serif.ttf"}}}},
             {"audios", QJsonArray{QJsonObject{{"type", "text_to_audio"}, {"path", "D:\\old\\textReading\\v1.wav"}},
                                   QJsonObject{{"type", "extract_music"}, {"path", "/old/music/v1.wav"}}}},
         }},
    };
    write_json(draft / "draft_content.json", content);
    // A path outside the material lists: cover must follow two.mp4 to its new place too, while
    // draft names the existing folder and stays.
    write_json(draft / "draft_agency_config.json", QJsonObject{{"cover", old + "two.mp4"}, {"draft", q(draft)}});

    const auto before = draft_files(draft);
    FakeReporter reporter;
    RelinkOptions options{draft.string(), {search.string()}, true};
    const RelinkResult dry = clip::transfer::relink_draft(options, reporter);
    QCOMPARE(draft_files(draft), before);  // a dry run changes nothing
    QCOMPARE(names_of(dry.linked), (QStringList{"one.mp4", "two.mp4", "serif.ttf", "v1.wav"}));
    // All three JSON files name at least one path that gets linked. The dry run reports them as
    // changed although it has written nothing.
    QCOMPARE(dry.changed_files.size(), std::size_t(3));

    options.dry_run = false;
    const RelinkResult run = clip::transfer::relink_draft(options, reporter);
    QCOMPARE(names_of(run.linked), (QStringList{"one.mp4", "two.mp4", "serif.ttf", "v1.wav"}));
    QCOMPARE(run.linked[0].linked, (search / "a/b/c/d/e/f/one.mp4").string());
    // Of two identical copies the one under x is linked, which comes before y; found still lists
    // both.
    QCOMPARE(run.linked[1].linked, (search / "x/two.mp4").string());
    QCOMPARE(run.linked[1].found.size(), std::size_t(2));
    QCOMPARE(run.linked[2].missing.kind, MissingKind::Font);
    QCOMPARE(run.linked[3].missing.kind, MissingKind::Clip);
    QCOMPARE(names_of(run.ambiguous), (QStringList{"three.mp4", "four.mp4"}));
    // distinct counts different contents among the candidates: the two three.mp4 differ in one
    // byte, which makes two.
    QCOMPARE(run.ambiguous[0].distinct, std::size_t(2));
    const auto& four = run.ambiguous[1].found;
    QCOMPARE(four.size(), std::size_t(2));
    // q/four.mp4 was written after x/four.mp4 but is listed first, so the candidates do not come
    // in order of creation.
    QCOMPARE(four[0].path, (search / "q/four.mp4").string());
    QCOMPARE(four[0].size, std::uint64_t(501));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // first and then cut to whole seconds since 1970.
    QCOMPARE(four[0].mtime, std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::file_clock::to_sys(four_time).time_since_epoch()).count());
    QCOMPARE(names_of(run.not_found), QStringList{"five.mp4"});
    const std::string details = clip::transfer::relink_details(run);
    QVERIFY(details.find((search / "q/four.mp4").string() + "  501 字节") != std::string::npos);
    // The counts cover the seven missing files: 4 linked, 2 ambiguous and 1 not found.
    QCOMPARE(clip::transfer::relink_summary(run), std::string("已链接 4 个，有歧义 2 个，未找到 1 个"));

    // Only the linked paths changed, wherever the draft names them.
    const QString one = q(search / "a/b/c/d/e/f/one.mp4"), two = q(search / "x/two.mp4");
    QCOMPARE(json_of(draft / "draft_meta_info.json"),
             meta_of({one, two, old + "three.mp4", old + "four.mp4", old + "five.mp4", q(here)}));
    QJsonObject expected = content;
    QJsonObject materials = expected["materials"].toObject();
    materials["videos"] = QJsonArray{QJsonObject{{"path", one}}, QJsonObject{{"path", old + "one.mp4.bak"}}};
    materials["texts"] = QJsonArray{QJsonObject{{"id", "T1"}, {"type", "subtitle"}, {"font_path", q(search / "fonts/serif.ttf")}}};
    materials["audios"] = QJsonArray{QJsonObject{{"type", "text_to_audio"}, {"path", q(search / "voice/v1.wav")}},
                                     QJsonObject{{"type", "extract_music"}, {"path", "/old/music/v1.wav"}}};
    expected["materials"] = materials;
    QCOMPARE(json_of(draft / "draft_content.json"), expected);
    QCOMPARE(json_of(draft / "draft_agency_config.json"), (QJsonObject{{"cover", two}, {"draft", q(draft)}}));

    // Run again: what is linked now exists, the rest is listed as before.
    const auto after = draft_files(draft);
    // The four linked paths now exist and are no longer missing, so this run has nothing to link
    // and must leave the files byte for byte as they are.
    const RelinkResult again = clip::transfer::relink_draft(options, reporter);
    QVERIFY(again.linked.empty());
    QCOMPARE(names_of(again.ambiguous), (QStringList{"three.mp4", "four.mp4"}));
    QCOMPARE(draft_files(draft), after);
}

void TestRelink::candidates_told_apart_data()
{
    QTest::addColumn<std::string>("first");
    QTest::addColumn<std::string>("second");  // empty: only one file
    QTest::addColumn<bool>("linked");

    const std::string big = noise(3 * MiB, 7);
    // middle has 5 MiB and its changed byte lies at 2.5 MiB, outside the first MiB and outside the
    // last one, which starts at 4 MiB. head and tail change a byte inside those ends.
    std::string head = big, tail = big, middle = noise(5 * MiB, 8), middle2;
    head.front() ^= 1;
    tail.back() ^= 1;
    middle2 = middle;
    middle2[middle.size() / 2] ^= 1;
    QTest::newRow("one file") << std::string("x") << std::string() << true;
    QTest::newRow("identical copies") << big << big << true;
    QTest::newRow("first byte differs") << big << head << false;
    QTest::newRow("last byte differs") << big << tail << false;
    // The second file is the first without its first byte, so it is one byte shorter: 3145727
    // against 3145728 bytes.
    QTest::newRow("sizes differ") << big << big.substr(1) << false;
    QTest::newRow("small, different") << std::string("abc") << std::string("abd") << false;
    // Only the first and last MiB are compared: a change between them is not seen.
    QTest::newRow("middle differs") << middle << middle2 << true;
}

void TestRelink::candidates_told_apart()
{
    QFETCH(std::string, first);
    QFETCH(std::string, second);
    QFETCH(bool, linked);
    QTemporaryDir tmp;
    const fs::path base = fs::path(tmp.path().toStdString());
    const fs::path draft = base / "Trip", search = base / "search";
    // An empty object is enough here: the media list alone names the missing file.
    write_json(draft / "draft_content.json", {});
    write_json(draft / "draft_meta_info.json", meta_of({"/gone/c.mp4"}));
    write_file(search / "1/c.mp4", first);
    if (!second.empty()) write_file(search / "2/c.mp4", second);

    FakeReporter reporter;
    // The folder is named twice, once inside itself: each file counts once.
    const auto r = clip::transfer::relink_draft({draft.string(), {search.string(), (search / "1").string()}, false}, reporter);
    // The missing file is in exactly one of the two lists: linked, or ambiguous with its stored
    // path left alone.
    QCOMPARE(r.linked.size(), std::size_t(linked ? 1 : 0));
    QCOMPARE(r.ambiguous.size(), std::size_t(linked ? 0 : 1));
    QCOMPARE(json_of(draft / "draft_meta_info.json"), meta_of({linked ? q(search / "1/c.mp4") : QString("/gone/c.mp4")}));
}

// Two clips of one name from two camera cards: a single file of that name
// could be either of them.
void TestRelink::one_file_for_two_missing_paths_is_not_guessed()
{
    QTemporaryDir tmp;
    const fs::path base = fs::path(tmp.path().toStdString());
    const fs::path draft = base / "Trip", search = base / "search";
    write_json(draft / "draft_content.json", {});
    // Both paths end in the same name, and the document holds no size or other mark that would
    // tell which of the two the file found belongs to.
    write_json(draft / "draft_meta_info.json", meta_of({"/cardA/C0001.MP4", "/cardB/C0001.MP4"}));
    write_file(search / "C0001.MP4", "clip");
    const auto before = draft_files(draft);

    FakeReporter reporter;
    const auto r = clip::transfer::relink_draft({draft.string(), {search.string()}, false}, reporter);
    QVERIFY(r.linked.empty());
    // Each of the two missing paths is listed as ambiguous, although there is only one file for
    // both.
    QCOMPARE(r.ambiguous.size(), std::size_t(2));
    QCOMPARE(draft_files(draft), before);
}

// Voice clips are read from the draft's own textReading folder; their stored
// paths are the recording machine's placeholders. With the clips there and a
// backup copy of the draft in the search folder, only the missing video is
// linked: nothing of the clips changes.
void TestRelink::intact_voice_clips_stay()
{
    QTemporaryDir tmp;
    const fs::path base = fs::path(tmp.path().toStdString());
    const fs::path draft = base / "Drafts/Trip", search = base / "backup";
    // Neither stored folder exists on the testing machine, one written with slashes and one with
    // backslashes. Only the file names v1.wav and v2.wav agree with what lies in the draft's
    // textReading folder.
    const QJsonArray audios{
        QJsonObject{{"type", "text_to_audio"}, {"name", "你好"},
                    {"path", "C:/Users/rec/AppData/Local/MontaviPro/User Data/Projects/Trip/textReading/v1.wav"}},
        QJsonObject{{"type", "text_to_audio"}, {"name", "再见"}, {"path", "D:\\rec\\textReading\\v2.wav"}},
    };
    const QJsonObject content{
        {"materials", QJsonObject{{"videos", QJsonArray{QJsonObject{{"path", "/gone/shot.mp4"}}}}, {"audios", audios}}}};
    write_json(draft / "draft_content.json", content);
    write_json(draft / "draft_meta_info.json", meta_of({"/gone/shot.mp4"}));
    write_file(draft / "textReading/v1.wav", "RIFF1");
    write_file(draft / "textReading/v2.wav", "RIFF2");
    fs::create_directories(search);
    // The copy puts a second v1.wav and v2.wav into the search folder. A search that took the
    // clips for missing would find them there and change the stored paths. The video is added
    // after the copy, so there is one candidate for it.
    fs::copy(draft, search / "Trip 副本", fs::copy_options::recursive);
    write_file(search / "media/shot.mp4", "video");

    FakeReporter reporter;
    const auto r = clip::transfer::relink_draft({draft.string(), {search.string()}, false}, reporter);
    QCOMPARE(names_of(r.linked), QStringList{"shot.mp4"});
    QVERIFY(r.ambiguous.empty());
    // Together with the list above this shows that the clips were not even counted as missing.
    QVERIFY(r.not_found.empty());
    const QJsonObject now = json_of(draft / "draft_content.json");
    QCOMPARE(now["materials"].toObject()["audios"].toArray(), audios);
    QCOMPARE(now["materials"].toObject()["videos"].toArray(),
             (QJsonArray{QJsonObject{{"path", q(search / "media/shot.mp4")}}}));
    QCOMPARE(read_file(draft / "textReading/v1.wav"), std::string("RIFF1"));
}

// Each row carries its own name as data, and refusals() picks the damage to do by comparing that
// text.
void TestRelink::refusals_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("not a draft") << "not a draft";
    QTest::newRow("search folder missing") << "search folder missing";
    QTest::newRow("broken JSON") << "broken JSON";
    QTest::newRow("content not UTF-8") << "content not UTF-8";
}

void TestRelink::refusals()
{
    QFETCH(QString, what);
    QTemporaryDir tmp;
    const fs::path base = fs::path(tmp.path().toStdString());
    fs::path draft = base / "Trip", search = base / "search";
    write_file(draft / "draft_content.json", R"({"materials":{"videos":[{"path":"/gone/c.mp4"}]}})");
    write_json(draft / "draft_meta_info.json", meta_of({"/gone/c.mp4"}));
    write_file(search / "c.mp4", "clip");
    fs::path bad_file;
    // The search folder holds only a clip and no draft files, so naming it as the draft must be
    // refused.
    if (what == "not a draft") draft = search;
    if (what == "search folder missing") search = base / "nowhere";
    if (what == "broken JSON") {
        bad_file = draft / "draft_meta_info.json";
        // The last two closing brackets are absent, so the text does not parse, though the missing
        // path can still be read in it.
        write_file(bad_file, R"({"draft_materials":[{"value":[{"file_Path":"/gone/c.mp4"}]})");
    }
    if (what == "content not UTF-8") {
        bad_file = draft / "draft_content.json";
        // The byte 0xff occurs in no UTF-8 text. The rest of the document is complete, so the
        // encoding is the one thing wrong with it.
        write_file(bad_file, "{\"materials\":{\"videos\":[{\"path\":\"/gone/c.mp4\"}]},\"x\":\"\xff\"}");
    }
    // Taken from the real draft folder and not from the variable draft, which one row has pointed
    // at the search folder.
    const auto before = draft_files(base / "Trip");

    FakeReporter reporter;
    try {
        clip::transfer::relink_draft({draft.string(), {search.string()}, false}, reporter);
        QFAIL("no error");
    } catch (const clip::OperationError& e) {
        // The error carries the name of the folder that was passed in, so for the row that is not
        // a draft it is search.
        QCOMPARE(e.draft(), draft.filename().string());
        // Only the two rows that damage a file expect the error to name one.
        if (!bad_file.empty()) QCOMPARE(e.file(), bad_file.string());
    }
    // The media list is sound in the row with the bad content file, and the other way round;
    // neither may be rewritten when the other is refused.
    QCOMPARE(draft_files(base / "Trip"), before);
}

QTEST_GUILESS_MAIN(TestRelink)
#include "tst_relink.moc"
