/*
 * Checks how cue markup becomes plain text and how that text is trimmed for the txt file.
 * plain_text() is run against a table and then serves as the reference for PlainTextParser, which
 * keeps one parser context across calls. txt_text() has its own table of bracket cases. The last
 * test puts a long cue list through PlainTexts and compares each entry with a text rebuilt from
 * its index.
 */
#include "subtitles/plaintext.h"
#include "subtitles/writers.h"

#include <QTest>

#include <thread>

using namespace clip::subtitles;

class TestPlainText : public QObject {
    Q_OBJECT
private slots:
    void plain_text_of_markup_data()
    {
        QTest::addColumn<QByteArray>("markup");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("bold") << QByteArray("<b>[Hello]</b>") << QByteArray("[Hello]");
        QTest::newRow("no markup") << QByteArray("[Good night]") << QByteArray("[Good night]");
        // The color and size tags are not HTML and carry a value without an attribute name; they
        // must vanish while the text inside stays.
        QTest::newRow("host editor markup")
            << QByteArray(R"(<font id="" path="C:/f.ttf"><color=(1.000000, 1.000000, 1.000000, 1.000000)><size=8.000000>[Hello]</size></color></font>)")
            << QByteArray("[Hello]");
        // An escaped tag is text once decoded, so it stays visible and is not removed. 20320 is
        // the decimal code point of 你.
        QTest::newRow("character references") << QByteArray("a &amp; b &#20320;&lt;i&gt;") << QByteArray("a & b 你<i>");
        QTest::newRow("chinese in tags") << QByteArray("你好<i>世界</i>") << QByteArray("你好世界");
        QTest::newRow("comment dropped") << QByteArray("<!-- note -->x<br/>y") << QByteArray("xy");
        QTest::newRow("multi-line") << QByteArray("<b>[a]\n[b]</b>") << QByteArray("[a]\n[b]");
        QTest::newRow("line breaks kept") << QByteArray("a\r\nb\rc") << QByteArray("a\r\nb\rc");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("white space only") << QByteArray("  \n ") << QByteArray("");
        QTest::newRow("paragraphs") << QByteArray("<p>a</p><p>b</p>") << QByteArray("ab");
    }
    void plain_text_of_markup()
    {
        QFETCH(QByteArray, markup);
        QFETCH(QByteArray, plain);
        QCOMPARE(QByteArray::fromStdString(plain_text(markup.toStdString())), plain);
    }

    void kept_context_parses_like_a_fresh_one()
    {
        // One context over texts that leave the parser in odd states: each result
        // must equal that of a fresh htmlReadMemory.
        const std::vector<std::string> texts{
            "<!-- open comment", "[a]", "<script>x", "y</b>", "<![CDATA[", "z", "<p", "&#x4f60", "<b>&amp;</b>",
            "\xe4\xbd", "ok", "  ", "<font id=\"\" path=\"C:/f.ttf\"><size=8.0>[Hi]</size></font>", "<title>t",
            "a\r\nb", "<html><body>q</body></html>", "<?pi x?>w", "<table><tr><td>c", "tail"};
        PlainTextParser parse;
        // The second round makes the first text follow the last, so it too meets a used context.
        for (int round = 0; round < 2; ++round)
            for (const auto& t : texts) QCOMPARE(parse(t), plain_text(t));
    }

    // Brackets go only from the two ends of the whole text, not from each line. At the start, a
    // run of [ goes before a run of ], so []]x[[ shrinks to x, while ][x loses only the ] and
    // keeps its [.
    void txt_text_brackets_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("txt");
        QTest::newRow("[Hello]") << "[Hello]" << "Hello";
        QTest::newRow("[[a]]") << "[[a]]" << "a";
        QTest::newRow("]x[") << "]x[" << "x";
        QTest::newRow("][x") << "][x" << "[x";
        QTest::newRow("[]") << "[]" << "";
        QTest::newRow("two lines") << "[a]\n[b]" << "a]\n[b";
        QTest::newRow("inside kept") << "a[b]c" << "a[b]c";
        QTest::newRow("white space kept") << " [a] " << " [a] ";
        QTest::newRow("[]]x[[") << "[]]x[[" << "x";
    }
    void txt_text_brackets()
    {
        QFETCH(QString, plain);
        QFETCH(QString, txt);
        QCOMPARE(QString::fromStdString(txt_text(plain.toStdString())), txt);
    }

    void plain_texts_on_all_cores()
    {
        // Enough cues to be spread over threads; each must land in its own place,
        // and a missing content gives an empty text.
        std::vector<std::string> contents(20000);
        std::vector<Cue> cues(contents.size());
        for (int i = 0; i < int(cues.size()); ++i) {
            cues[i].serial = i + 1;
            contents[i] = "<font><size=8.0>[" + std::to_string(i) + " &amp;]</size></font>";
            // Every seventh cue, from 0 on, has no content. The markup stays in contents, which is
            // sized once and outlives both PlainTexts.
            if (i % 7) cues[i].content = contents[i];
        }
        PlainTexts a(cues), b(cues);
        // b is first read on another thread while a is first read here, and neither may disturb
        // the other.
        std::thread other([&] { b[0]; });
        a[0];
        other.join();
        for (int i = 0; i < int(cues.size()); ++i) {
            const std::string want = i % 7 ? "[" + std::to_string(i) + " &]" : "";
            QCOMPARE(std::string(a[i]), want);
            QCOMPARE(std::string(b[i]), want);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlainText)
#include "tst_plaintext.moc"
