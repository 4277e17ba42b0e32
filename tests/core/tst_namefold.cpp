/*
 * Checks how names are compared, composed and shortened as raw bytes. Two names count as one when
 * their fold_name keys are equal, which takes in both case and composition, while nfc composes
 * only and leaves case alone. Bytes that are not valid UTF-8 have to come through both unchanged,
 * apart from ASCII case in the key. cut_name is held to a limit in bytes and must not leave half a
 * character behind.
 */
#include "core/namefold.h"

#include <QtTest>

#include <string>

// Names as bytes: the rows name their UTF-8 by escapes, so that what is
// composed and what is decomposed stays visible.
Q_DECLARE_METATYPE(std::string)

class TestNameFold : public QObject {
    Q_OBJECT

private slots:
    void one_name_on_ntfs_data()
    {
        QTest::addColumn<std::string>("a");
        QTest::addColumn<std::string>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ascii") << std::string("C0001.MP4") << std::string("c0001.mp4") << true;
        QTest::newRow("umlaut") << std::string("\xC3\x84.mp4") << std::string("\xC3\xA4.mp4") << true;   // Ä ä
        QTest::newRow("sigma") << std::string("\xCE\xA3.mp4") << std::string("\xCF\x83.mp4") << true;    // Σ σ
        // Both letters are lowercase already, so lowercasing alone would keep these names apart.
        QTest::newRow("final sigma") << std::string("\xCF\x82.mp4") << std::string("\xCF\x83.mp4") << true;  // ς σ
        // Needs both steps: A and U+0308 compose to Ä, which then folds to ä.
        QTest::newRow("decomposed") << std::string("A\xCC\x88.mp4") << std::string("\xC3\xA4.mp4") << true;  // A+¨ ä
        QTest::newRow("cyrillic") << std::string("\xD0\x96.wav") << std::string("\xD0\xB6.wav") << true;  // Ж ж
        QTest::newRow("fullwidth") << std::string("\xEF\xBC\xA1") << std::string("\xEF\xBD\x81") << true;  // Ａ ａ
        QTest::newRow("chinese apart") << std::string("\xE8\x8D\x89.mp4") << std::string("\xE7\xA8\xBF.mp4") << false;
        QTest::newRow("accent apart") << std::string("e.mp4") << std::string("\xC3\xA9.mp4") << false;
        QTest::newRow("invalid, ascii case") << std::string("A\xFF.mp4") << std::string("a\xFF.mp4") << true;
        // Replacing invalid bytes with a common substitute character would make these two names
        // one.
        QTest::newRow("invalid apart") << std::string("a\xFF.mp4") << std::string("a\xFE.mp4") << false;
    }
    void one_name_on_ntfs()
    {
        QFETCH(std::string, a);
        QFETCH(std::string, b);
        QFETCH(bool, same);
        QCOMPARE(clip::fold_name(a) == clip::fold_name(b), same);
    }

    void nfc_composes_and_keeps_case()
    {
        QCOMPARE(clip::nfc("A\xCC\x88.mp4"), std::string("\xC3\x84.mp4"));
        QCOMPARE(clip::nfc("\xC3\x84.mp4"), std::string("\xC3\x84.mp4"));
        QCOMPARE(clip::nfc("Trip \xE8\x8D\x89\xE7\xA8\xBF"), std::string("Trip \xE8\x8D\x89\xE7\xA8\xBF"));
        QCOMPARE(clip::nfc(""), std::string());
    }

    void invalid_utf8_keeps_its_bytes_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::newRow("lone continuation") << std::string("a\x80z");
        QTest::newRow("truncated sequence") << std::string("x\xE8\x8D");
        // The bytes decode to U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << std::string("\xED\xA0\x80");
        // A lenient decoder would read these two bytes as "/", turning part of a name into a path
        // separator.
        QTest::newRow("overlong slash") << std::string("\xC0\xAF");
        QTest::newRow("gbk bytes") << std::string("\xB2\xDD\xB8\xE5.mp4");
        // The length is given because the constructor would otherwise stop at the NUL and keep
        // only "a".
        QTest::newRow("nul inside") << std::string("a\0b\xFF", 4);
    }
    void invalid_utf8_keeps_its_bytes()
    {
        QFETCH(std::string, text);
        QCOMPARE(clip::nfc(text), text);
        std::string lowered = text;
        // The expected key is worked out by hand: A to Z move up by 32 ('A' 65 becomes 'a' 97) and
        // all other bytes stay.
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        QCOMPARE(clip::fold_name(text), lowered);
    }

    void cut_at_a_character_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<std::string>("cut");
        QTest::newRow("fits") << std::string("Trip") << 4 << std::string("Trip");
        QTest::newRow("ascii") << std::string("Trip day") << 4 << std::string("Trip");
        // Each character takes three bytes; the second would end at byte 6, past the limit of 5,
        // so the cut falls back to 3.
        QTest::newRow("inside a chinese character") << std::string("\xE6\x97\x85\xE8\xA1\x8C") << 5
                                                    << std::string("\xE6\x97\x85");  // 旅行 -> 旅
        // The b and its two-byte accent fill bytes 1 to 3 and end at 4. With a limit of 3 both go,
        // rather than leaving a bare b.
        QTest::newRow("accent stays with its letter") << std::string("ab\xCC\x88") << 3 << std::string("a");
        // The flag is two code points of four bytes each. One would fit after the x, but half a
        // flag is another symbol, so only the x is left.
        QTest::newRow("flag stays whole") << std::string("x\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3") << 8
                                          << std::string("x");  // x then 🇨🇳
        // All seven bytes are one cluster, so keeping clusters whole would leave nothing. Code
        // points end at 1, 3, 5 and 7, and the last within 4 is 3: the letter with one accent.
        QTest::newRow("one cluster too long: code points")
            << std::string("a\xCC\x88\xCC\x88\xCC\x88") << 4 << std::string("a\xCC\x88");
        QTest::newRow("invalid utf-8") << std::string("ab\xFF\xE6\x97\x85") << 5 << std::string("ab\xFF");
        QTest::newRow("nothing") << std::string("\xE6\x97\x85") << 0 << std::string();
    }
    void cut_at_a_character()
    {
        QFETCH(std::string, text);
        QFETCH(int, max);
        QFETCH(std::string, cut);
        QCOMPARE(std::string(clip::cut_name(text, std::size_t(max))), cut);
    }

    // The ß literal is split before its "e" because a hex escape takes in every hex digit after
    // it, and \x9Fe would be read as one number.
    void folding_is_stable()
    {
        // A key folded again is the same key: the pack may fold a folded name.
        for (const char* name : {"\xC3\x84\xCE\xA3.mp4", "Stra\xC3\x9F" "e", "A\xCC\x88"}) {
            const std::string once = clip::fold_name(name);
            QCOMPARE(clip::fold_name(once), once);
        }
    }
};

QTEST_APPLESS_MAIN(TestNameFold)
#include "tst_namefold.moc"
