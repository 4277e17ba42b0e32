/*
 * Checks how voice clips are collected from a draft's JSON and how a file name is formed for each
 * clip. The search tests write a new draft folder and call find_clips on it, or hand the same JSON
 * to find_clips_in_json together with the folder, which is still needed for clip paths and error
 * messages. They keep three outcomes apart: true with the list filled, false with the list
 * emptied, and a FileError for content that cannot be used. The name tests need no draft: they
 * build VoiceClip values by hand and pass them to clip_file_name.
 */
#include "voice/clips.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

namespace fs = std::filesystem;
using clip::voice::VoiceClip;

class TestClips : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Numbers the folders, because tmp is shared by all tests of the object and no draft may find
    // another's files.
    int drafts = 0;

    std::string draft(std::string_view content)
    {
        const fs::path d = fs::path(tmp.path().toStdString()) / ("草稿 " + std::to_string(++drafts));
        testutil::write_file(d / "draft_content.json", content);
        return d.string();
    }

private slots:
    void text_to_audio_items_in_order()
    {
        // Two of the five entries count: the type must match exactly, including case, and an entry
        // that is no object is passed over. Serials number the matches, not the positions, so
        // "second" is fifth in the list but gets serial 2.
        const std::string json = R"({"materials":{"texts":[],"audios":[
            {"type":"text_to_audio","name":"你好，世界","path":"C:/Users/old/textReading/aa.wav","tone_type":"温柔女声"},
            {"type":"music","name":"bgm","path":"/m/bgm.mp3","tone_type":"x"},
            {"type":"Text_To_Audio","name":"not exact","path":"x.wav"},
            "not an object",
            {"type":"text_to_audio","name":"second","path":"bb.mp3","tone_type":"male","extra":[1,2]}
        ]}})";
        const std::string d = draft(json);
        // From the draft's file, from its text held in memory, and from a file
        // that starts with a byte-order mark (read as the pack reads it).
        for (const int way : {0, 1, 2}) {
            // Replaces the file that the first pass read, so this pass comes last.
            if (way == 2) testutil::write_file(fs::path(d) / "draft_content.json", "\xEF\xBB\xBF" + json);
            // The list starts with an unrelated clip to show that a search replaces the contents
            // instead of appending to them.
            std::vector<VoiceClip> clips{{9, "left over", "p", "t"}};
            QVERIFY(way == 1 ? clip::voice::find_clips_in_json(json, d, clips) : clip::voice::find_clips(d, clips));
            QCOMPARE(clips.size(), std::size_t(2));
            QCOMPARE(clips[0].serial, 1);
            QCOMPARE(clips[0].txt, std::string("你好，世界"));
            QCOMPARE(clips[0].tune, std::string("温柔女声"));
            QCOMPARE(clips[0].path, d + "/textReading/aa.wav");
            QCOMPARE(clips[1].serial, 2);
            QCOMPARE(clips[1].txt, std::string("second"));
            QCOMPARE(clips[1].tune, std::string("male"));
            QCOMPARE(clips[1].path, d + "/textReading/bb.mp3");
        }
    }

    void stored_path_forms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("file");
        // Backslashes are doubled because the text goes into JSON as it stands; the parser turns
        // each pair into one. Of the stored path only the part after the last separator is kept
        // and placed under the draft's own textReading folder.
        QTest::newRow("windows") << R"(D:\\Old PC\\草稿\\textReading\\clip 1.wav)" << "clip 1.wav";
        QTest::newRow("unix") << "/Users/old/Movies/textReading/c2.wav" << "c2.wav";
        // Both kinds of separator count within one path: C:/a\b/c\d.wav gives d.wav, not c\d.wav.
        QTest::newRow("mixed") << R"(C:/a\\b/c\\d.wav)" << "d.wav";
        QTest::newRow("bare") << "e.wav" << "e.wav";
        // Nothing follows the last separator, so the clip is still listed, with a path that ends
        // in "/textReading/".
        QTest::newRow("trailing") << "/a/b/" << "";
        QTest::newRow("missing") << "" << "";
    }
    void stored_path_forms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, file);
        // An empty row leaves the path key out altogether instead of storing an empty string.
        const std::string item = stored.isEmpty() ? std::string("{\"type\":\"text_to_audio\"}")
                                                  : "{\"type\":\"text_to_audio\",\"path\":\"" + stored.toStdString() + "\"}";
        const std::string d = draft("{\"materials\":{\"audios\":[" + item + "]}}");
        std::vector<VoiceClip> clips;
        QVERIFY(clip::voice::find_clips(d, clips));
        QCOMPARE(QString::fromStdString(clips.at(0).path), QString::fromStdString(d) + "/textReading/" + file);
        // Without name or tone_type the texts are empty.
        QCOMPARE(clips[0].txt, std::string());
        QCOMPARE(clips[0].tune, std::string());
    }

    void no_clips_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("empty object") << "{}";
        QTest::newRow("no audios") << R"({"materials":{"texts":[]}})";
        QTest::newRow("empty audios") << R"({"materials":{"audios":[]}})";
        QTest::newRow("other types") << R"({"materials":{"audios":[{"type":"music","name":"a","path":"a"}]}})";
        // A type that is null or a number means "not a voice clip" and is no error, unlike a wrong
        // type for audios or materials, which throws.
        QTest::newRow("non-string fields") << R"({"materials":{"audios":[{"type":null},{"type":5}]}})";
    }
    void no_clips()
    {
        QFETCH(QString, json);
        // A search that finds nothing must also clear what the caller's list held before.
        std::vector<VoiceClip> clips{{1, "stale", "p", "t"}};
        QVERIFY(!clip::voice::find_clips(draft(json.toStdString()), clips));
        QVERIFY(clips.empty());
    }

    void unusable_content_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not json") << QByteArray("<html>not a draft</html>");
        QTest::newRow("truncated") << QByteArray(R"({"materials":{"audios":[{"type":"text_to_audio")");
        // The clip here is complete before the text breaks off, yet the call must fail: the whole
        // document has to parse before any clip counts.
        QTest::newRow("truncated after the clips")
            << QByteArray(R"({"materials":{"audios":[{"type":"text_to_audio","path":"a.wav"}]},"tracks":[{"x":[1,)");
        QTest::newRow("trailing content")
            << QByteArray(R"({"materials":{"audios":[{"type":"text_to_audio","path":"a.wav"}]}} x)");
        QTest::newRow("bad utf-8") << QByteArray("{\"materials\":{\"audios\":[{\"type\":\"text_to_audio\",\"name\":\"\xff\"}]}}");
        QTest::newRow("top level list") << QByteArray("[1,2]");
        // A missing audios key means no clips, but one that holds something other than a list is
        // an error.
        QTest::newRow("audios not a list") << QByteArray(R"({"materials":{"audios":{"type":"text_to_audio"}}})");
        QTest::newRow("materials not an object") << QByteArray(R"({"materials":[]})");
    }
    void unusable_content()
    {
        QFETCH(QByteArray, content);
        std::string d = draft(content.toStdString());
        // draft() has already written an empty file to create the folder; removing it leaves a
        // draft folder without its content file.
        if (content.isEmpty()) fs::remove(fs::path(d) / "draft_content.json");
        std::vector<VoiceClip> clips;
        try {
            clip::voice::find_clips(d, clips);
            QFAIL("no error");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), d + "/draft_content.json");
            QVERIFY(!e.cause().empty());
            QVERIFY(std::string(e.what()).find("draft_content.json") != std::string::npos);
        }
        if (!content.isEmpty()) {
            // The same text held in memory fails too, naming the draft's file.
            try {
                clip::voice::find_clips_in_json(content.toStdString(), d, clips);
                QFAIL("no error from memory");
            } catch (const clip::FileError& e) {
                QCOMPARE(e.file(), d + "/draft_content.json");
            }
        }
        // A folder that is not a draft at all fails the same way.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, clip::voice::find_clips(d + "/nowhere", clips));
    }

    void file_names_data()
    {
        QTest::addColumn<int>("serial");
        QTest::addColumn<QString>("txt");
        QTest::addColumn<QString>("tune");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << 3 << "你好，世界" << "温柔女声" << "3-你好，世界-温柔女声.wav";
        // Empty parts keep their dashes, so the serial stays separate from what follows.
        QTest::newRow("empty") << 1 << "" << "" << "1--.wav";
        QTest::newRow("forbidden") << 12 << "a/b\\c:d*e?f\"g<h>i|j" << "v/1" << "12-a_b_c_d_e_f_g_h_i_j-v_1.wav";
        QTest::newRow("control") << 2 << "a\tb\nc\x01" << "\x7f" << "2-a_b_c_-_.wav";
        // Trailing dots and blanks are cut from the whole stem, not from each part: "4-end. -. . "
        // loses its last four characters, while "end. " before the dash stays as it is.
        QTest::newRow("trailing dots and blanks") << 4 << "end. " << ". . " << "4-end. -.wav";
        QTest::newRow("dot dot") << 5 << ".." << ".." << "5-..-.wav";
        QTest::newRow("inner dots kept") << 6 << "a..b" << "x.y" << "6-a..b-x.y.wav";
    }
    void file_names()
    {
        QFETCH(int, serial);
        QFETCH(QString, txt);
        QFETCH(QString, tune);
        QFETCH(QString, expected);
        const VoiceClip c{serial, txt.toStdString(), "/d/textReading/x.wav", tune.toStdString()};
        QCOMPARE(QString::fromStdString(clip::voice::clip_file_name(c)), expected);
    }

    void long_names_fit()
    {
        // The limit counts bytes, not characters: this one takes three in UTF-8, so 400 of them
        // make 1,200. A cut inside a character would show below, because fromUtf8 replaces broken
        // sequences and the round trip would then differ.
        const std::string chinese = QString("很").repeated(400).toStdString();
        const struct { std::string txt, tune; } cases[] = {
            {chinese, "温柔女声"},
            {"short", chinese},
            {chinese, chinese},
            {std::string(300, 'a') + ". . .", "v"},
            {"x", std::string(260, '.')},
        };
        for (const auto& k : cases) {
            const VoiceClip c{123, k.txt, "", k.tune};
            const std::string name = clip::voice::clip_file_name(c);
            QVERIFY2(name.size() <= 255, name.c_str());
            QVERIFY(name.starts_with("123-"));
            QVERIFY(name.ends_with(".wav"));
            QVERIFY(!name.ends_with(".wav.wav"));
            // Cut at a character boundary: the name is still valid UTF-8.
            QCOMPARE(QString::fromUtf8(name.data(), qsizetype(name.size())).toStdString(), name);
            // Removes the four bytes of ".wav" to see the stem's end. Shortening can expose a dot
            // or blank there, so trimming has to hold after the cut as well.
            const std::string stem = name.substr(0, name.size() - 4);
            QVERIFY(stem.back() != '.' && stem.back() != ' ');
        }
        // A long text is shortened before a short voice name is touched.
        QVERIFY(clip::voice::clip_file_name({1, chinese, "", "温柔女声"}).ends_with("-温柔女声.wav"));
        // Short names are left whole.
        const std::string fits(255 - 3 - 4, 'z');  // "1-{txt}-.wav" of exactly 255 bytes
        // "1-" and the second dash take 3 bytes and ".wav" takes 4, leaving 248 for the text. With
        // two more letters the name would be 257 bytes, so exactly those two are dropped.
        QCOMPARE(clip::voice::clip_file_name({1, fits, "", ""}), "1-" + fits + "-.wav");
        QCOMPARE(clip::voice::clip_file_name({1, fits + "zz", "", ""}), "1-" + fits + "-.wav");
    }
};

QTEST_GUILESS_MAIN(TestClips)
#include "tst_clips.moc"
