/*
 * Checks how draft JSON becomes subtitle cues: their order and serials, contents, font paths and
 * times, and the errors raised for broken drafts. A typical test builds JSON text, writes it under
 * a temporary folder through draft() or hands it over in memory, and extracts it with the suite's
 * shared CueList. The helpers copy the cues into Extracted records, splitting times with
 * time_parts(), and the test compares those with known values. Because the list is shared, an
 * extraction may start with earlier cues still held, and must drop them. Tests that vary the piece
 * size use lists of their own.
 */
#include "core/fileerror.h"
#include "subtitles/cuelist.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace clip::subtitles;
namespace fs = std::filesystem;

// Lets Qt's meta-type system hold a TimeParts, which addColumn and QFETCH need to carry the
// expected parts in a data table.
Q_DECLARE_METATYPE(TimeParts)

namespace {

// The parts are text, so zero padding is compared too: "005" and "5" differ.
TimeParts tp(const char* h, const char* m, const char* s, const char* ms) { return {h, m, s, ms}; }

// The extraction's cues with their texts copied and their times in parts.
struct Extracted {
    int serial;
    // A field missing from the cue stays without a value, which the tests tell apart from one that
    // is present but empty.
    std::optional<std::string> content, font_path;
    std::optional<TimeParts> start, end;
};
CueList& the_list()
{
    static CueList list;  // one list for the suite: each extraction must forget the last
    return list;
}
// Replaces out with copies that do not depend on the list, so a later extraction cannot change
// what a test is comparing.
void copy_cues(std::vector<Extracted>& out)
{
    out.clear();
    for (const Cue& c : the_list().cues()) {
        Extracted e{c.serial, {}, {}, {}, {}};
        if (c.content) e.content = std::string(*c.content);
        if (c.font_path) e.font_path = std::string(*c.font_path);
        if (c.start) e.start = time_parts(*c.start);
        if (c.end) e.end = time_parts(*c.end);
        out.push_back(e);
    }
}
// Clears out before extracting, so a call that throws leaves it empty and not with its earlier
// entries. The cues are copied even when none were found, so leftovers in the list would show up
// in out.
bool extract_json(const std::string& json, const std::string& file, std::vector<Extracted>& out)
{
    out.clear();
    const bool found = the_list().extract_json(json, file);
    copy_cues(out);
    return found;
}
// Takes the draft folder, not the JSON file; the list finds draft_content.json in it by itself.
bool extract(const std::string& draft, std::vector<Extracted>& out)
{
    out.clear();
    const bool found = the_list().extract(draft);
    copy_cues(out);
    return found;
}

// start and duration go in as raw JSON, so a caller can pass a number, a number with its own
// quotes, a fraction or null. Only the id is quoted here.
std::string segment(const std::string& id, const std::string& start, const std::string& duration)
{
    return R"({"material_id":")" + id + R"(","target_timerange":{"start":)" + start + R"(,"duration":)" + duration + "}}";
}

}  // namespace

class TestCues : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Raised before each use, so the first folder is d1 and no two drafts share one.
    int serial = 0;

    // A draft folder holding `json` as its draft_content.json.
    std::string draft(const std::string& json)
    {
        const fs::path d = fs::path(tmp.path().toStdString()) / ("d" + std::to_string(++serial));
        testutil::write_file(d / "draft_content.json", json);
        return d.string();
    }

private slots:
    // Times are in microseconds. The rows fix three rules: fractions of a millisecond are cut off
    // and not rounded (5,999 gives 005), minutes and seconds wrap at 60, and hours have at least
    // two digits but do not wrap.
    void time_parts_table_data()
    {
        QTest::addColumn<qint64>("t");
        QTest::addColumn<TimeParts>("parts");
        QTest::newRow("zero") << qint64(0) << tp("00", "00", "00", "000");
        QTest::newRow("below a millisecond") << qint64(999) << tp("00", "00", "00", "000");
        QTest::newRow("truncated") << qint64(5'999) << tp("00", "00", "00", "005");
        QTest::newRow("1.5 s") << qint64(1'500'000) << tp("00", "00", "01", "500");
        QTest::newRow("1:05.040") << qint64(65'040'000) << tp("00", "01", "05", "040");
        // 3,725 s is 3,600 + 120 + 5, so 1 h, 2 min and 5 s; the remaining 123,456 microseconds
        // are cut to 123 ms.
        QTest::newRow("1:02:05.123") << qint64(3'725'123'456) << tp("01", "02", "05", "123");
        // One microsecond more gives the next row, where the hours grow to three digits.
        QTest::newRow("99:59:59.999") << qint64(359'999'999'999) << tp("99", "59", "59", "999");
        QTest::newRow("100 hours") << qint64(360'000'000'000) << tp("100", "00", "00", "000");
        QTest::newRow("1000 hours") << qint64(3'600'000'000'000) << tp("1000", "00", "00", "000");
    }
    void time_parts_table()
    {
        QFETCH(qint64, t);
        QFETCH(TimeParts, parts);
        QCOMPARE(time_parts(t), parts);
    }

    // The serial follows the place among counted materials, not the time: A is 1 though it starts
    // at 65.04 s, B is 2 though it starts at 1.5 s. The end is start plus duration, so A ends at
    // 65,040,000 + 2,000,000 = 67,040,000, which is 1:07.040.
    void cues_in_material_order_with_their_segments()
    {
        // Segments lie in the opposite order on the timeline; a non-counted material
        // between them moves no serial.
        const std::string json = (R"({"materials":{"texts":[
            {"type":"subtitle","id":"A","content":"<b>[Hello]</b>","font_path":"C:/Fonts/serif.ttf"},
            {"type":"text","id":"X","content":"not a cue"},
            {"type":"lyrics","id":"B","content":"[la]","font_path":""}]},
          "tracks":[{"type":"text","segments":[)" +
                             segment("B", "1500000", "2250000") + "," + segment("A", "\"65040000\"", "\"2000000\"") +
                             "]}]}");
        const auto d = draft(json);
        const auto with_bom = draft("\xEF\xBB\xBF" + json);  // as the pack reads it: the mark is no text
        // From the draft's file, from its text held in memory, and from a file with a byte-order mark.
        for (const int way : {0, 1, 2}) {
            // Three blank entries stand for old results, which the extraction must replace and not
            // add to.
            std::vector<Extracted> texts(3);
            QVERIFY(way == 1 ? extract_json(json, d + "/draft_content.json", texts)
                             : extract(way == 0 ? d : with_bom, texts));
            QCOMPARE(texts.size(), size_t(2));
            QCOMPARE(texts[0].serial, 1);
            QCOMPARE(*texts[0].content, std::string("<b>[Hello]</b>"));
            QCOMPARE(*texts[0].font_path, std::string("C:/Fonts/serif.ttf"));
            QCOMPARE(*texts[0].start, tp("00", "01", "05", "040"));  // numeric text
            QCOMPARE(*texts[0].end, tp("00", "01", "07", "040"));
            QCOMPARE(texts[1].serial, 2);
            QCOMPARE(*texts[1].content, std::string("[la]"));
            // An empty font path is kept as a present, empty string; a missing key gives no value
            // at all, as the next test shows.
            QCOMPARE(*texts[1].font_path, std::string(""));
            QCOMPARE(*texts[1].start, tp("00", "00", "01", "500"));
            QCOMPARE(*texts[1].end, tp("00", "00", "03", "750"));
        }
    }

    // A is matched at 1 s on the first text track and at 3 s on the second, so 3 s stands. Its
    // matches at 9 s and 8 s do not count, because track types are compared exactly and neither
    // "video" nor "Text" is "text".
    void last_matching_segment_of_text_tracks_wins()
    {
        const auto d = draft(R"({"materials":{"texts":[
            {"type":"subtitle","id":"A"},{"type":"subtitle","id":"B"},{"type":"subtitle","id":"C"}]},
          "tracks":[
            {"type":"text","segments":[)" + segment("A", "1000000", "1000000") + "," + segment("B", "1000000", "1000000") + "," +
                             segment("B", "2000000", "1000000") + R"(]},
            {"type":"video","segments":[)" + segment("A", "9000000", "1000000") + "," + segment("C", "9000000", "1000000") + R"(]},
            {"type":"text","segments":[)" + segment("A", "3000000", "1000000") + R"(]},
            {"type":"Text","segments":[)" + segment("A", "8000000", "1000000") + R"(]}]})");
        std::vector<Extracted> texts;
        QVERIFY(extract(d, texts));
        QCOMPARE(texts.size(), size_t(3));
        QCOMPARE(texts[0].start->seconds, std::string("03"));  // second text track
        QCOMPARE(texts[1].start->seconds, std::string("02"));  // later segment of one track
        QVERIFY(!texts[2].start && !texts[2].end);             // only on a video track
        QVERIFY(!texts[0].content && !texts[0].font_path);
    }

    // The type alone makes a material a cue. Having no segment, or no id that a segment could
    // name, only leaves its times empty, and the second one still takes serial 2.
    void materials_without_segments_still_count()
    {
        const auto d = draft(R"({"materials":{"texts":[{"type":"subtitle","id":"A","content":"x"},
            {"type":"lyrics","content":"no id"}]},"tracks":[{"type":"text","segments":[]}]})");
        std::vector<Extracted> texts;
        QVERIFY(extract(d, texts));
        QCOMPARE(texts.size(), size_t(2));
        QCOMPARE(texts[1].serial, 2);
        QVERIFY(!texts[0].start && !texts[1].start);
    }

    // Finding no subtitle or lyrics material is a false result, not an error.
    void no_counted_material_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty texts") << QByteArray(R"({"materials":{"texts":[]},"tracks":[]})");
        // Types are matched exactly, and a missing type or a list element that is no object is
        // passed over. The missing tracks key does no harm here, though failures() shows that it
        // is an error once a material counts.
        QTest::newRow("other types, no tracks") << QByteArray(R"({"materials":{"texts":[{"type":"text","id":"A"},
            {"type":"Subtitle","id":"B"},{"type":"subtitles"},{"id":"C"},"subtitle",3]}})");
        // A text track without segments fails a draft that has a cue; here it must go unnoticed,
        // as no cue needs times.
        QTest::newRow("broken tracks never read")
            << QByteArray(R"({"materials":{"texts":[{"type":"text"}]},"tracks":[{"type":"text"}]})");
    }
    void no_counted_material()
    {
        QFETCH(QByteArray, json);
        const auto d = draft(json.toStdString());
        std::vector<Extracted> texts(3);  // a second extraction leaves nothing of the first
        QVERIFY(!extract(d, texts));
        QVERIFY(texts.empty());
    }

    void tolerated_oddities()
    {
        // A non-matching segment is never read, a non-text track needs no segments,
        // whole-valued numbers count, a negative start floors.
        const auto d = draft(R"({"materials":{"texts":[{"type":"subtitle","id":"A"},{"type":"subtitle","id":"B"}]},
          "tracks":[{"type":"video"},{"type":"text","segments":[{"material_id":"Z"},{"no":"id"},
            {"material_id":"A","target_timerange":{"start":1.5e6,"duration":1000}},
            {"material_id":"B","target_timerange":{"start":"-1","duration":"+2"}}]}]})");
        std::vector<Extracted> texts;
        QVERIFY(extract(d, texts));
        // 1.5e6 is the whole number 1,500,000; adding 1,000 gives an end of 1,501,000, hence 501
        // ms.
        QCOMPARE(*texts[0].start, tp("00", "00", "01", "500"));
        QCOMPARE(*texts[0].end, tp("00", "00", "01", "501"));
        // Flooring puts -1 microsecond at the very end of hour -1, so the other parts stay
        // positive. The end is -1 + 2 = 1 microsecond, which is cut to zero.
        QCOMPARE(*texts[1].start, tp("-1", "59", "59", "999"));
        QCOMPARE(*texts[1].end, tp("00", "00", "00", "000"));
    }

    // The checking loop works out the expected values again from i, so the type rule, the skipped
    // segments and the times must be changed in both loops together.
    void large_draft()
    {
        // Big enough to be read in parts and copied on several threads (> 32 MB, > 4096 cues).
        const int n = 20000;
        const std::string pad(2000, 'x');
        std::string json = "{\"materials\":{\"texts\":[";
        for (int i = 0; i < n; ++i) {
            // The order of the two conditions matters: i = 17 meets both and becomes lyrics, so it
            // counts, while i = 3 meets only the second and becomes a text, which does not.
            const std::string type = i % 3 == 2 ? "lyrics" : i % 7 == 3 ? "text" : "subtitle";
            json += (i ? "," : "") + std::string("{\"type\":\"") + type + "\",\"id\":\"m" + std::to_string(i) +
                    "\",\"content\":\"<b>[" + std::to_string(i) + "]</b>" + pad + "\",\"font_path\":\"f" +
                    std::to_string(i % 5) + ".ttf\"}";
        }
        json += "]},\"tracks\":[{\"type\":\"text\",\"segments\":[";
        // Segments run backwards, so their order is no help in finding a material. The comma rule
        // relies on n - 1 not being skipped: 19,999 leaves 1 when divided by 11, so the one
        // segment without a comma is really written first.
        for (int i = n - 1; i >= 0; --i) {
            if (i % 11 == 0) continue;
            json += (i == n - 1 ? "" : ",") + segment("m" + std::to_string(i), std::to_string(std::int64_t(i) * 1'000'000),
                                                      "500000");
        }
        json += "]}]}";
        // The padding alone is 40,000,000 bytes, short of the 41,943,040 asked for; the other
        // fields and the segments carry the text over. A shorter pad fails here instead of quietly
        // testing a smaller draft.
        QVERIFY(json.size() > (std::size_t(40) << 20));
        const auto d = draft(json);
        std::vector<Extracted> texts;
        QVERIFY(extract(d, texts));
        int serial = 0;
        for (int i = 0; i < n; ++i) {
            // Repeats the condition under which the type became "text", the one kind here that
            // gets no serial.
            if (i % 3 != 2 && i % 7 == 3) continue;
            // serial still counts the cues already checked, so it is the index of the next one;
            // the line below then raises it to the expected serial. For i = 0 that is index 0 and
            // serial 1.
            const Extracted& c = texts[std::size_t(serial)];
            QCOMPARE(c.serial, ++serial);
            QCOMPARE(*c.content, "<b>[" + std::to_string(i) + "]</b>" + pad);
            QCOMPARE(*c.font_path, "f" + std::to_string(i % 5) + ".ttf");
            QCOMPARE(bool(c.start), i % 11 != 0);
            if (c.start) {
                QCOMPARE(*c.start, time_parts(std::int64_t(i) * 1'000'000));
                QCOMPARE(*c.end, time_parts(std::int64_t(i) * 1'000'000 + 500'000));
            }
        }
        QCOMPARE(texts.size(), std::size_t(serial));
    }

    // The file is parsed in pieces; a fault in any part of it, also in parts no
    // cue needs and in parts far bigger than one piece, still fails the draft.
    void big_drafts_checked_whole_data()
    {
        QTest::addColumn<QByteArray>("fault");  // a value for one element deep inside
        QTest::addColumn<bool>("in_object");    // in the big object, else in the big list
        QTest::addColumn<bool>("valid");
        // The control row: a well-formed nested value in the same place must not fail.
        QTest::newRow("valid") << QByteArray("[0, \"\\u00e9\"]") << false << true;
        // JSON allows no leading zero.
        QTest::newRow("bad number in a list nobody reads") << QByteArray("01") << false << false;
        QTest::newRow("bad word in a big object") << QByteArray("tru") << true << false;
        // The C++ escape puts a real tab byte into the string, which JSON accepts only in escaped
        // form.
        QTest::newRow("control character in a string") << QByteArray("\"a\tb\"") << true << false;
        QTest::newRow("brackets that do not pair") << QByteArray("[1}") << false << false;
        QTest::newRow("missing comma") << QByteArray("1 2") << true << false;
    }
    void big_drafts_checked_whole()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, in_object);
        QFETCH(bool, valid);
        // Tracks first, a big list of videos, a big object of objects, then the texts.
        const std::string pad(300, 'p');
        // Each of the two gets one '@' as a mark for the fault, at element 20,000 of the list and
        // 30,000 of the object, far from both ends.
        std::string videos, deep;
        for (int i = 0; i < 40000; ++i) {
            const std::string n = std::to_string(i);
            videos += (i ? "," : "") + std::string("{\"id\":\"v") + n + "\",\"path\":\"D:/" + pad + "\",\"n\":" +
                      (i == 20000 ? "@" : "1") + "}";
            deep += (i ? "," : "") + std::string("\"k") + n + "\":{\"a\":[\"" + pad + "\"],\"b\":" +
                    (i == 30000 ? "@" : "2") + "}";
        }
        // The text track gives its type after its segments, and the tracks come before the texts.
        // The segment for A is therefore met before its track is known to be text and before A is
        // known to be a cue.
        std::string json = "{\"tracks\":[{\"type\":\"video\",\"segments\":[]},{\"segments\":[" +
                           segment("A", "1000000", "500000") + "],\"type\":\"text\"}],\"materials\":{\"videos\":[" +
                           videos + "],\"deep\":{" + deep +
                           "},\"texts\":[{\"type\":\"subtitle\",\"id\":\"A\",\"content\":\"a\\\"b\\\\c\\u00e9\"}]}}";
        // 40,000 entries with 300 bytes of padding in each of the two parts make 24,000,000 bytes,
        // above the 20,971,520 asked for.
        QVERIFY(json.size() > (std::size_t(20) << 20));
        // The first find hits the mark in videos, which is written first; once that is gone, the
        // second find hits the one in deep. A fault value containing '@' would mislead the second
        // find.
        json.replace(json.find('@'), 1, in_object ? "1" : fault.toStdString());
        json.replace(json.find('@'), 1, in_object ? fault.toStdString() : "1");
        const auto d = draft(json);
        std::vector<Extracted> texts;
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(clip::FileError, extract(d, texts));
            return;
        }
        QVERIFY(extract(d, texts));
        QCOMPARE(texts.size(), size_t(1));
        // The escapes arrive decoded, the last one as the UTF-8 bytes of a single character.
        QCOMPARE(*texts[0].content, std::string("a\"b\\c\u00e9"));
        QCOMPARE(*texts[0].start, tp("00", "00", "01", "000"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("json");  // "<none>": no file at all
        // Only a part of the expected cause, so the wording around it is free to change.
        QTest::addColumn<QString>("cause");
        // An opening with one counted material and a trailing comma; a row that uses it adds the
        // tracks and the closing brace. The material is needed because tracks are not looked at
        // without one.
        const QByteArray one = R"({"materials":{"texts":[{"type":"lyrics","id":"A"}]},)";
        QTest::newRow("no file") << QByteArray("<none>") << "文件不存在";
        QTest::newRow("bad json") << QByteArray(R"({"materials":{"texts":[}})") << "JSON";
        QTest::newRow("bad json after a cue") << one + R"("tracks":[{"type":"text","segments":[]} 2]})" << "JSON";
        QTest::newRow("not utf-8") << QByteArray("{\"materials\":{\"texts\":[{\"type\":\"subtitle\",\"content\":\"\xff\"}]}}")
                                   << "UTF-8";
        QTest::newRow("no materials") << QByteArray(R"({"tracks":[]})") << "materials";
        QTest::newRow("no texts") << QByteArray(R"({"materials":{"videos":[]},"tracks":[]})") << "materials.texts";
        QTest::newRow("texts not a list") << QByteArray(R"({"materials":{"texts":{}},"tracks":[]})") << "materials.texts";
        // A key that only begins like "tracks" does not count as it.
        QTest::newRow("no tracks") << one + R"("tracks_":[]})" << "tracks";
        QTest::newRow("text track without segments")
            << one + R"("tracks":[{"type":"text","segments":[]},{"type":"text"}]})" << "segments";
        QTest::newRow("matching segment without range") << one + R"("tracks":[{"type":"text","segments":[{"material_id":"A"}]}]})"
                                                        << "target_timerange";
        // A number in quotes must be whole: "65040000" is accepted in an earlier test, "1.5" is
        // not.
        QTest::newRow("start not numeric")
            << one + R"("tracks":[{"type":"text","segments":[)" + segment("A", "\"1.5\"", "1").c_str() + "]}]}" << "start";
        QTest::newRow("start fractional")
            << one + R"("tracks":[{"type":"text","segments":[)" + segment("A", "1.5", "1").c_str() + "]}]}" << "start";
        // The start fits in 64 bits on its own. Adding 1,000 gives 9,223,372,036,854,776,000,
        // which is 193 above the largest signed 64-bit value, so the sum must be refused and not
        // wrap to a negative end.
        QTest::newRow("end beyond the range") << one + R"("tracks":[{"type":"text","segments":[)" +
                                                     segment("A", "9223372036854775000", "\"1000\"").c_str() + "]}]}"
                                              << "结束时间";
        QTest::newRow("duration missing") << one + R"("tracks":[{"type":"text","segments":[{"material_id":"A",
            "target_timerange":{"start":1}}]}]})" << "duration";
        // A bad earlier match fails even though a later one would give good times.
        QTest::newRow("bad earlier match") << one + R"("tracks":[{"type":"text","segments":[)" +
                                                  segment("A", "null", "1").c_str() + "," + segment("A", "1", "1").c_str() +
                                                  "]}]}"
                                           << "start";
    }
    // A bad draft must give the same cause from its file, from memory and in tiny pieces, so that
    // the message does not depend on how the text came in.
    void failures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, cause);
        std::string d;
        if (json == "<none>") {
            // This path is not created, so even the folder is absent.
            d = (fs::path(tmp.path().toStdString()) / "missing").string();
        } else {
            d = draft(json.toStdString());
        }
        std::vector<Extracted> texts(2);
        // A failed draft leaves nothing of the one before it.
        QVERIFY(the_list().extract_json(R"({"materials":{"texts":[{"type":"lyrics"}]},"tracks":[]})", "earlier"));
        try {
            extract(d, texts);
            QFAIL("no failure");
        } catch (const clip::FileError& e) {
            // extract() is given a folder, but the error names the JSON file inside it.
            QCOMPARE(e.file(), d + "/draft_content.json");
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause), e.what());
            QVERIFY(QString::fromStdString(e.what()).contains(QString::fromStdString(e.file())));
        }
        QVERIFY(the_list().cues().empty());
        // Without a file there is no text to parse, so the two runs from memory do not apply.
        if (json == "<none>") return;
        // The text held in memory fails for the same cause, named after the given file.
        try {
            extract_json(json.toStdString(), "draft_content.json", texts);
            QFAIL("no failure from memory");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), std::string("draft_content.json"));
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause), e.what());
        }
        // And so it does when the parser sees it in pieces of a few bytes.
        CueList tiny(5);
        try {
            tiny.extract_json(json.toStdString(), "draft_content.json");
            QFAIL("no failure in small pieces");
        } catch (const clip::FileError& e) {
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause), e.what());
        }
    }

    // However small the pieces, the cues are the same.
    void piece_size_changes_nothing()
    {
        std::string json = R"( { "tracks" : [ {"type":"video","segments":[{"material_id":"A"}]} ,
            { "segments" : [ )" + segment("B", "7", "8") + " , " + segment("A", "\"9\"", "1") + R"( ] , "type" : "\u0074\u0065\u0078\u0074" } ] ,
            "materials" : { "videos" : [ [1, [2, {"x": [3]}]], {"y": {"z": "\""}} ] , "texts" : [
              {"type":"subtitle","id":"A","content":"a\"[b]\u00e9","font_path":"F:/x.ttf"} ,
              {"type":"text","id":"C"}, {"id":"B","type":"lyrics","content":"<i>c</i>"} , {"type":"lyrics","id":7} ] } } )";
        CueList whole;
        QVERIFY(whole.extract_json(json, "d"));
        QCOMPARE(whole.cues().size(), std::size_t(3));
        // The smallest sizes end a piece inside names, escapes and numbers.
        for (const std::size_t piece : {1, 2, 3, 7, 16, 40, 100}) {
            CueList list(piece);
            QVERIFY(list.extract_json(json, "d"));
            QCOMPARE(list.cues().size(), whole.cues().size());
            for (std::size_t i = 0; i < whole.cues().size(); ++i) {
                const Cue &a = list.cues()[i], &b = whole.cues()[i];
                QVERIFY2(a.serial == b.serial && a.content == b.content && a.font_path == b.font_path &&
                             a.start == b.start && a.end == b.end,
                         qPrintable(QString("piece %1, cue %2").arg(piece).arg(i)));
            }
        }
        // Agreement would also hold if all the lists were wrong in the same way, so the whole one
        // is checked against known values. A starts at 9, and B ends at 7 + 8 = 15.
        QCOMPARE(*whole.cues()[0].content, std::string_view("a\"[b]\u00e9"));
        QCOMPARE(*whole.cues()[0].start, std::int64_t(9));
        QCOMPARE(*whole.cues()[1].end, std::int64_t(15));
    }
};

// Runs the slots under a core application without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestCues)
#include "tst_cues.moc"
