/*
 * Feeds INI-style text and single values to Settings objects and compares what they hold, and the
 * text they write, with exact expected strings. Several checks go round trip: text is merged,
 * written with to_text and merged into a fresh object, so that reading and writing cannot drift
 * apart. Refused input has to throw SettingsError and leave the object as it was. The list and
 * boolean helpers are checked apart from Settings. Tests share no state, since each builds the
 * objects it needs, so they may be run singly or in another order.
 */
#include "core/settings.h"

#include <QtTest>

using clip::Settings;
using clip::SettingsError;

// QTest keeps data columns in QVariant, and this lets std::string travel through it to QFETCH.
Q_DECLARE_METATYPE(std::string)

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // QTest runs these slots in the order declared. A slot ending in _data only fills the table
    // for the slot named without that ending, so the two names must be changed together.
    void writes_sections_keys_and_blank_lines_in_order();
    void reading_rules_data();
    void reading_rules();
    void merge_keeps_memory_only_entries_and_replaces_in_place();
    void repeated_sections_and_keys_merge_later_wins();
    void key_line_before_first_section_is_ignored();
    void unparsable_text_throws_and_changes_nothing_data();
    void unparsable_text_throws_and_changes_nothing();
    void values_with_line_breaks_are_refused();
    void split_list_data();
    void split_list();
    void value_forms();
    void path_values_keep_their_blanks();
};

void TestSettings::writes_sections_keys_and_blank_lines_in_order()
{
    Settings s;
    s.add_section("paths");
    s.add_section("pack_setting");
    // pack_setting gets its keys first, yet paths is written first: the order is the one in which
    // the sections were added, not filled.
    s.set("pack_setting", "is_zip", "True");
    s.set("paths", "draft_path", "C:\\a,%APPDATA%\\b");
    s.set("paths", "meta_path", "");
    // Keys are folded to lower case on the way in, so the text below shows is_only.
    s.set("pack_setting", "IS_only", "False");
    s.add_section("paths");  // present: nothing happens
    s.set("pack_setting", "is_zip", "False");  // stays in its place
    s.set("exvoice_setting", "is_open", "True");  // adds the section
    QCOMPARE(s.to_text(), std::string("[paths]\n"
                                      "draft_path = C:\\a,%APPDATA%\\b\n"
                                      "meta_path = \n"
                                      "\n"
                                      "[pack_setting]\n"
                                      "is_zip = False\n"
                                      "is_only = False\n"
                                      "\n"
                                      "[exvoice_setting]\n"
                                      "is_open = True\n"
                                      "\n"));
    QCOMPARE(s.sections(), (std::vector<std::string>{"paths", "pack_setting", "exvoice_setting"}));
    // Look-ups fold the key's case too, unlike the section's name.
    QVERIFY(s.has_key("pack_setting", "Is_Only"));
    QVERIFY(!s.has_key("pack_setting", "is_open"));
    QVERIFY(!s.has_key("nowhere", "is_only"));
    QVERIFY(!s.has_section("Paths"));  // section names match exactly

    // What it writes reads back the same.
    Settings again;
    again.merge_text(s.to_text());
    QCOMPARE(again.to_text(), s.to_text());
}

void TestSettings::reading_rules_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("key");
    QTest::addColumn<std::string>("value");

    QTest::newRow("equals with blanks") << std::string("[s]\nk = v\n") << std::string("k") << std::string("v");
    QTest::newRow("crlf") << std::string("[s]\r\nk = v w\r\n\r\n") << std::string("k") << std::string("v w");
    QTest::newRow("colon") << std::string("[s]\nk: v\n") << std::string("k") << std::string("v");
    // The line is cut at whichever separator comes first. Here that is the =, so the later colon
    // and = belong to the value; in the next row the colon comes first and the value is a=b.
    QTest::newRow("first = wins") << std::string("[s]\nk = a:b=c\n") << std::string("k") << std::string("a:b=c");
    QTest::newRow("first : wins") << std::string("[s]\nk:a=b\n") << std::string("k") << std::string("a=b");
    QTest::newRow("upper-case key") << std::string("[s]\nDraft_PATH = x\n") << std::string("draft_path") << std::string("x");
    QTest::newRow("empty value") << std::string("[s]\nk = \n") << std::string("k") << std::string("");
    // Percent signs have no meaning to the reader: nothing is expanded, and %% stays two
    // characters.
    QTest::newRow("percent verbatim") << std::string("[s]\nk = %(x)s %% %USERPROFILE%\n") << std::string("k")
                                      << std::string("%(x)s %% %USERPROFILE%");
    QTest::newRow("chinese") << std::string("[s]\nk = D:\\剪辑\\草稿\n") << std::string("k") << std::string("D:\\剪辑\\草稿");
    // A comment mark counts after leading blanks too, and a line holding just a tab is blank, not
    // a line without a separator.
    QTest::newRow("comments and blanks") << std::string("# top\n\n[s]\n; c\n   # indented\n\t\nk=v\n")
                                         << std::string("k") << std::string("v");
    QTest::newRow("no final line end") << std::string("[s]\nk = v") << std::string("k") << std::string("v");
    // The three bytes are the UTF-8 byte order mark. Were it kept, the first line would not begin
    // with a bracket and the section would be lost.
    QTest::newRow("bom") << std::string("\xEF\xBB\xBF[s]\nk = v\n") << std::string("k") << std::string("v");
    // A lone CR ends a line too: no value read holds a break the next save refuses.
    QTest::newRow("lone cr") << std::string("[s]\rk = a\r; comment\r") << std::string("k") << std::string("a");
    QTest::newRow("tabs trimmed") << std::string("[s]\n\tk\t=\tv\t\n") << std::string("k") << std::string("v");
}

void TestSettings::reading_rules()
{
    QFETCH(std::string, text);
    QFETCH(std::string, key);
    QFETCH(std::string, value);
    Settings s;
    s.merge_text(text);
    // An exact match of the list also shows that no CR, blank or byte order mark stuck to the
    // section's name.
    QCOMPARE(s.sections(), std::vector<std::string>{"s"});
    QCOMPARE(s.get("s", key), std::optional<std::string>(value));
    // Written back, keys are lower-case and the value reads back unchanged,
    // both plain and as a path (whose blanks at either end it keeps).
    const std::string written = s.to_text();
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    QVERIFY(written.rfind("[s]\n" + key + " = ", 0) == 0);
    Settings again;
    again.merge_text(written);
    QCOMPARE(again.get("s", key), std::optional<std::string>(value));
    QCOMPARE(again.get_path("s", key), s.get_path("s", key));
    // Writing is stable: a second load and save changes no byte.
    QCOMPARE(again.to_text(), written);
}

void TestSettings::merge_keeps_memory_only_entries_and_replaces_in_place()
{
    Settings s;
    s.set("paths", "draft_path", "old");
    s.set("paths", "memory_only", "m");
    s.set("mine", "k", "1");
    // DRAFT_PATH folds to draft_path and replaces "old" in first place. file_only is new, so it
    // goes behind memory_only, and [other] goes behind [mine], which the text does not mention.
    s.merge_text("[paths]\nfile_only = f\nDRAFT_PATH = new\n[other]\nx = y\n");
    QCOMPARE(s.to_text(), std::string("[paths]\ndraft_path = new\nmemory_only = m\nfile_only = f\n\n"
                                      "[mine]\nk = 1\n\n"
                                      "[other]\nx = y\n\n"));
}

void TestSettings::repeated_sections_and_keys_merge_later_wins()
{
    Settings s;
    // The second [a] reopens the first one: k becomes 4 in its old place and l is appended. The k
    // in [b] stays 3, as keys belong to their section.
    s.merge_text("[a]\nk = 1\nj = 2\n[b]\nk = 3\n[a]\nk = 4\nl = 5\n");
    QCOMPARE(s.to_text(), std::string("[a]\nk = 4\nj = 2\nl = 5\n\n[b]\nk = 3\n\n"));
}

void TestSettings::key_line_before_first_section_is_ignored()
{
    Settings s;
    // A key with no section is dropped quietly, while a line with no separator is an error.
    s.merge_text("stray = 1\n[a]\nk = v\n");
    QCOMPARE(s.to_text(), std::string("[a]\nk = v\n\n"));
}

void TestSettings::unparsable_text_throws_and_changes_nothing_data()
{
    QTest::addColumn<std::string>("text");
    QTest::newRow("invalid byte") << std::string("[paths]\nk = \xff\xfe\n");
    // The byte e5 opens a three-byte sequence, but the line ends after two.
    QTest::newRow("truncated sequence") << std::string("[paths]\nk = \xe5\x89\n");
    // These two bytes would spell a slash, which UTF-8 allows in one byte only.
    QTest::newRow("overlong") << std::string("[paths]\nk = \xc0\xaf\n");
    // This would decode to U+D800, half of a UTF-16 pair and not a character.
    QTest::newRow("surrogate") << std::string("[paths]\nk = \xed\xa0\x80\n");
    // The length is given because the text holds NUL bytes, where a plain C string would end: 8
    // bytes up to the second line feed, 4 more up to the CR, and 4 letters make 16.
    QTest::newRow("binary") << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The good line k = 1 comes before the bad one. A reader that stored lines as it went would
    // already have replaced the value set by the test.
    QTest::newRow("line without separator") << std::string("[paths]\nk = 1\njust text\n");
    QTest::newRow("empty key") << std::string("[paths]\n = v\n");
    QTest::newRow("empty brackets") << std::string("[]\n");
    // Eight bytes of header line, two NULs and a line feed make 11.
    QTest::newRow("nul line") << std::string("[paths]\n\0\0\n", 11);
}

void TestSettings::unparsable_text_throws_and_changes_nothing()
{
    QFETCH(std::string, text);
    Settings s;
    // Same section and key as in the table's texts, so a partly applied merge would show.
    s.set("paths", "k", "before");
    const std::string before = s.to_text();
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.merge_text(text));
    QCOMPARE(s.to_text(), before);
}

void TestSettings::values_with_line_breaks_are_refused()
{
    Settings s;
    s.set("a", "k", "ok");
    // Written out, the second half would become a line of its own, and the next load would fail on
    // it.
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", "k", "two\nlines"));
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", "k", "cr\r"));
    // The line would be "k=x = v", which reads back as key k with the value "x = v".
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", "k=x", "v"));
    // Keys that would read back as a comment or a section header.
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", "#k", "v"));
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", ";k", "v"));
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.set("a", "[k", "v]"));
    QVERIFY_THROWS_EXCEPTION(SettingsError, s.add_section("x\ny"));
    // None of the refused calls left a key, a changed value or an empty section behind.
    QCOMPARE(s.to_text(), std::string("[a]\nk = ok\n\n"));
}

void TestSettings::split_list_data()
{
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty: no list") << "" << QStringList{};
    QTest::newRow("one") << "D:/Shoot" << QStringList{"D:/Shoot"};
    // A comma separates entries only where an absolute path seems to begin behind it: a letter
    // with a colon, a slash or a backslash. Other commas are part of a folder's name.
    QTest::newRow("drive letters") << "C:\\a,D:\\b c,e:/x" << QStringList{"C:\\a", "D:\\b c", "e:/x"};
    QTest::newRow("posix") << "/home/u/a,/home/u/b" << QStringList{"/home/u/a", "/home/u/b"};
    QTest::newRow("backslash and share") << "D:/a,\\srv\\x,\\y" << QStringList{"D:/a", "\\srv\\x", "\\y"};
    QTest::newRow("comma and blank in a folder") << "D:/Shoot, day 1" << QStringList{"D:/Shoot, day 1"};
    QTest::newRow("comma folder among others")
        << "D:/Shoot, day 1,E:/x,y/z,/m" << QStringList{"D:/Shoot, day 1", "E:/x,y/z", "/m"};
    // The first comma is followed by another comma and stays in the name; the second is followed
    // by a slash and separates.
    QTest::newRow("comma at the end of a folder") << "D:/x,,/y" << QStringList{"D:/x,", "/y"};
    QTest::newRow("digit colon is no drive") << "D:/x,1:/y" << QStringList{"D:/x,1:/y"};
    QTest::newRow("relative entries stay joined") << "a,,b," << QStringList{"a,,b,"};
    QTest::newRow("chinese") << "D:/素材,一,/剪辑" << QStringList{"D:/素材,一", "/剪辑"};
}

void TestSettings::split_list()
{
    QFETCH(QString, joined);
    QFETCH(QStringList, entries);
    std::vector<std::string> want;
    for (const auto& e : entries) want.push_back(e.toStdString());
    // The expected entries are built as UTF-8 strings, the form split_list returns.
    QCOMPARE(clip::split_list(joined.toStdString()), want);
    // Writing is unchanged, so a list of such entries survives a save and a load.
    QCOMPARE(clip::join_list(want), joined.toStdString());
}

void TestSettings::value_forms()
{
    using clip::join_list;
    using clip::parse_bool;
    // Joining puts in bare commas, without quotes or escapes, so finding the borders again is left
    // to split_list.
    QCOMPARE(join_list({"C:\\a", "D:\\b c", "%x%"}), std::string("C:\\a,D:\\b c,%x%"));
    QCOMPARE(join_list({}), std::string());

    QCOMPARE(parse_bool(std::string("True")), std::optional<bool>(true));
    QCOMPARE(parse_bool(std::string("False")), std::optional<bool>(false));
    // Just the two exact spellings count. Other text gives no value at all rather than false, so a
    // caller can tell a damaged entry from one switched off.
    QCOMPARE(parse_bool(std::string("true")), std::optional<bool>());
    QCOMPARE(parse_bool(std::string("1")), std::optional<bool>());
    QCOMPARE(parse_bool(std::string("")), std::optional<bool>());
    QCOMPARE(parse_bool(std::nullopt), std::optional<bool>());
    QCOMPARE(std::string(clip::bool_text(true)), std::string("True"));
    QCOMPARE(std::string(clip::bool_text(false)), std::string("False"));
}

// A blank at either end of a path value is part of a file name: the path
// reading keeps it, the plain reading trims it as before.
void TestSettings::path_values_keep_their_blanks()
{
    Settings s;
    // One blank after the = belongs to the separator and is dropped; a second one is data, so b
    // reads as " lead". The CR before the line feed ends the line and is not part of the path.
    s.merge_text("[s]\na = /m/x.mp4 \nb =  lead\r\nc=/d\nd = \n");
    QCOMPARE(s.get("s", "a"), std::optional<std::string>("/m/x.mp4"));
    QCOMPARE(s.get_path("s", "a"), std::optional<std::string>("/m/x.mp4 "));
    QCOMPARE(s.get_path("s", "b"), std::optional<std::string>(" lead"));
    QCOMPARE(s.get_path("s", "c"), std::optional<std::string>("/d"));
    QCOMPARE(s.get_path("s", "d"), std::optional<std::string>(""));
    // After a set, the path reading must give the new value and not the untrimmed text kept from
    // the merge.
    s.set("s", "a", "/n/y.mp4");
    QCOMPARE(s.get_path("s", "a"), std::optional<std::string>("/n/y.mp4"));
    QCOMPARE(s.get_path("s", "none"), std::nullopt);
    // Written with the line ends asked for.
    Settings t;
    t.set("s", "k", "v ");
    // The line end asked for is used for the header and the empty line too, and the blank after v
    // is still written.
    QCOMPARE(t.to_text("\r\n"), std::string("[s]\r\nk = v \r\n\r\n"));
    // A value read from the file and written again keeps its blanks: saving
    // must not change the path that the next start reads.
    Settings r;
    r.merge_text("[s]\nb =  lead\nf = /x\f\n");
    Settings again;
    again.merge_text(r.to_text());
    QCOMPARE(again.get_path("s", "b"), std::optional<std::string>(" lead"));
    QCOMPARE(again.get_path("s", "f"), std::optional<std::string>("/x\f"));
}

// A QCoreApplication is enough, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
