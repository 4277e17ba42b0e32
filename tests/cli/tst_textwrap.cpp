// Help text wrapped for a terminal's width: at blanks and between Chinese
// characters, never inside a word, an option or a path, never before a
// closing mark; continued lines under their paragraph's or option's text.
#include "cli/terminal.h"
#include "cli/textwrap.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t eol = text.find('\n', pos);
        out.push_back(text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos));
        if (eol == std::string::npos) return out;
        pos = eol + 1;
    }
}

std::string without_breaks(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) {
        std::size_t b = 0;
        while (b < l.size() && l[b] == ' ') ++b;
        s += l.substr(b);
    }
    return s;
}

}  // namespace

class TestTextWrap : public QObject {
    Q_OBJECT
private slots:
    void wraps_at_word_boundaries_data();
    void wraps_at_word_boundaries();
    void short_text_is_unchanged();
    void overlong_word_is_cut();
};

void TestTextWrap::wraps_at_word_boundaries_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("indent");                     // of every continued line
    QTest::addColumn<std::vector<std::string>>("whole");  // words that must stay on one line
    QTest::newRow("option at 60") << std::string("  --check           只做写入前检查：在标准输出列出将写入的内容、位置和大小，问题写到标准错误")
                                  << 60 << 20 << std::vector<std::string>{"--check"};
    QTest::newRow("paragraph with a path")
        << std::string("                         （默认：$CLIPTESSA_HOME，否则 ${XDG_DATA_HOME:-~/.local/share}/cliptessa）")
        << 80 << 25 << std::vector<std::string>{"$CLIPTESSA_HOME，", "${XDG_DATA_HOME:-~/.local/share}/cliptessa）"};
    QTest::newRow("usage line") << std::string("用法：cliptessa-cli pack DRAFT... -o DIR [--index-only] [--zip] [--check] [--verify-written]")
                                << 60 << 6 << std::vector<std::string>{"[--verify-written]", "[--index-only]", "cliptessa-cli"};
    QTest::newRow("Chinese paragraph at 40")
        << std::string("  把草稿连同本地素材打包到 DIR：每个草稿一个包文件夹。写入前先检查目标磁盘（剩余空间、文件系统的文件大小和名称限制），有错误时不写入任何文件。")
        << 40 << 2 << std::vector<std::string>{"DIR："};
}

void TestTextWrap::wraps_at_word_boundaries()
{
    QFETCH(std::string, line);
    QFETCH(int, columns);
    QFETCH(int, indent);
    QFETCH(std::vector<std::string>, whole);
    const std::vector<std::string> lines = lines_of(clip::cli::wrap_text(line, std::size_t(columns)));
    QVERIFY(lines.size() > 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        QVERIFY2(clip::cli::display_width(l) < std::size_t(columns), l.c_str());
        QVERIFY2(l.empty() || l.back() != ' ', l.c_str());
        if (i == 0) continue;
        QVERIFY2(l.find_first_not_of(' ') == std::size_t(indent), l.c_str());
        // No line starts with a mark that closes the text before it.
        for (const char* mark : {"，", "。", "、", "）", "："}) QVERIFY2(l.compare(std::size_t(indent), std::strlen(mark), mark) != 0, l.c_str());
    }
    for (const auto& w : whole) {
        bool on_one = false;
        for (const auto& l : lines) on_one = on_one || l.find(w) != std::string::npos;
        QVERIFY2(on_one, w.c_str());
    }
    // Nothing lost but the blanks at the breaks.
    std::string words = line;
    std::erase(words, ' ');
    std::string back = without_breaks(lines);
    std::erase(back, ' ');
    QCOMPARE(back, words);
}

void TestTextWrap::short_text_is_unchanged()
{
    const std::string text = "用法：cliptessa-cli help [COMMAND]\n\n  -h, --help   显示帮助\n";
    QCOMPARE(clip::cli::wrap_text(text, 80), text);
}

void TestTextWrap::overlong_word_is_cut()
{
    const std::string path = "  /" + std::string(100, 'a') + "/kept";
    const std::vector<std::string> lines = lines_of(clip::cli::wrap_text(path, 40));
    QVERIFY(lines.size() >= 3);
    for (const auto& l : lines) QVERIFY(clip::cli::display_width(l) < 40);
}

QTEST_APPLESS_MAIN(TestTextWrap)
#include "tst_textwrap.moc"
