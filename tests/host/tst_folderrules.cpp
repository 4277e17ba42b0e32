/*
 * Tests the rules that assign a folder path to one of three kinds, and the quick test on the
 * folder name that runs ahead of them. matching() checks each path of a table against all three
 * kinds, and literal_prefilter() takes the same table to show that the name test accepts what the
 * rules accept. The other tests pin the pattern text, the kind names and the first use from
 * several threads at once.
 */
#include "host/folderrules.h"

#include <QtTest>

#include <thread>

// Lets std::string serve as a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(std::string)

namespace {

// Gives the folder name as Linux sees it. A backslash does not split, so C:\x\Cache comes back
// whole, and a path that ends in a slash gives an empty name.
std::string last_by_slash(const std::string& p)
{
    const auto s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

class TestFolderRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order of their declaration, so this one has to stay first:
    // after another test has matched a path, the table would already be built and the race no
    // longer tried.
    void concurrent_first_use();
    void patterns_are_stored_verbatim();
    void kind_names();
    // A slot ending in _data is not run as a test; it supplies the rows for the slot named by the
    // rest.
    void matching_data();
    void matching();
    void literal_prefilter_data();
    void literal_prefilter();
};

void TestFolderRules::patterns_are_stored_verbatim()
{
    const auto& r = clip::rule();
    // The C++ literals double each backslash, so the stored text holds two, which the regular
    // expression reads as one. The first pattern has 2 + 2 + 17 + 1 = 22 characters.
    QCOMPARE(r[0], (std::vector<std::string>{".*\\\\MontaviPro Drafts$", ".*\\\\com[.]quintamo[.]draft$"}));
    QCOMPARE(r[1], (std::vector<std::string>{".*\\\\MontaviPro\\\\User Data\\\\Cache$"}));
    QCOMPARE(r[2], (std::vector<std::string>{".*\\\\MontaviPro\\\\(\\d|[.])*\\\\Resources$",
                                             ".*\\\\MontaviPro\\\\Apps\\\\(\\d|[.])*\\\\Resources$"}));
    // Two backslash characters each, as the stored strings hold them.
    QCOMPARE(r[0][0].size(), std::size_t(22));
}

void TestFolderRules::kind_names()
{
    QCOMPARE(std::string(clip::kind_name(0)), std::string("Draft"));
    QCOMPARE(std::string(clip::kind_name(1)), std::string("Cache"));
    QCOMPARE(std::string(clip::kind_name(2)), std::string("Resources"));
    // The kinds run from 0 to 2, and the first index past them must throw.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, clip::kind_name(3));
}

void TestFolderRules::matching_data()
{
    QTest::addColumn<std::string>("path");
    QTest::addColumn<int>("kind");  // the one kind it belongs to, -1 for none

    // Windows-style paths, as the rules were written for.
    QTest::newRow("win draft") << std::string("C:\\Users\\u\\AppData\\Local\\MontaviPro Drafts") << 0;
    QTest::newRow("win draft com") << std::string("D:\\MontaviPro\\User Data\\Projects\\com.quintamo.draft") << 0;
    QTest::newRow("win cache") << std::string("C:\\Users\\u\\AppData\\Local\\MontaviPro\\User Data\\Cache") << 1;
    QTest::newRow("win resources version") << std::string("C:\\Program Files\\MontaviPro\\5.9.0.11632\\Resources") << 2;
    QTest::newRow("win resources apps") << std::string("C:\\x\\MontaviPro\\Apps\\5.9.0\\Resources") << 2;
    // The version part may repeat zero times, so two separators in a row still match.
    QTest::newRow("win resources empty version") << std::string("C:\\MontaviPro\\\\Resources") << 2;
    QTest::newRow("win resources apps empty version") << std::string("C:\\MontaviPro\\Apps\\\\Resources") << 2;
    QTest::newRow("chinese parent") << std::string("E:\\剪辑\\MontaviPro Drafts") << 0;
    // Linux-style paths: "/" is read as the rules' backslash.
    QTest::newRow("posix draft") << std::string("/home/u/MontaviPro Drafts") << 0;
    QTest::newRow("posix draft com") << std::string("/home/u/User Data/Projects/com.quintamo.draft") << 0;
    QTest::newRow("posix cache") << std::string("/home/u/.wine/MontaviPro/User Data/Cache") << 1;
    QTest::newRow("posix resources") << std::string("/opt/MontaviPro/Apps/5.9.0.11632/Resources") << 2;
    QTest::newRow("posix resources direct") << std::string("/opt/MontaviPro/12/Resources") << 2;
    QTest::newRow("mixed separators") << std::string("C:/x\\MontaviPro/User Data\\Cache") << 1;
    // Nothing else.
    QTest::newRow("no separator before") << std::string("MontaviPro Drafts") << -1;
    // A separator must stand straight before the name; ending in it is not enough.
    QTest::newRow("draft name prefix") << std::string("/x/MyMontaviPro Drafts") << -1;
    // The patterns end in $ and a trailing separator is not stripped, so callers must pass paths
    // without one.
    QTest::newRow("trailing separator") << std::string("/x/MontaviPro Drafts/") << -1;
    QTest::newRow("trailing win separator") << std::string("C:\\x\\MontaviPro Drafts\\") << -1;
    QTest::newRow("sub-folder of draft root") << std::string("/x/MontaviPro Drafts/a") << -1;
    QTest::newRow("lower case") << std::string("/x/montavipro drafts") << -1;
    QTest::newRow("case of cache") << std::string("/x/MontaviPro/User Data/cache") << -1;
    QTest::newRow("case of parent") << std::string("/x/montavipro/User Data/Cache") << -1;
    // The pattern keeps its dots in brackets, so another character cannot take their place.
    QTest::newRow("dot is literal") << std::string("/x/comXquintamo.draft") << -1;
    QTest::newRow("cache elsewhere") << std::string("/x/MontaviPro/Cache") << -1;
    QTest::newRow("version with letters") << std::string("/opt/MontaviPro/5.9a/Resources") << -1;
    // Between Apps and Resources only digits and dots are allowed, and the separator in 5/6 is
    // neither.
    QTest::newRow("two levels below apps") << std::string("/opt/MontaviPro/Apps/5/6/Resources") << -1;
    QTest::newRow("resources trailing blank") << std::string("/opt/MontaviPro/5/Resources ") << -1;
    QTest::newRow("empty") << std::string() << -1;
}

void TestFolderRules::matching()
{
    QFETCH(std::string, path);
    QFETCH(int, kind);
    // A path must match its own kind and no other. For -1 no k is equal, so all three answers must
    // be false.
    for (int k = 0; k < 3; ++k) QCOMPARE(clip::is_match(path, k), k == kind);
}

void TestFolderRules::literal_prefilter_data()
{
    matching_data();
}

void TestFolderRules::literal_prefilter()
{
    // The disk search drops a folder when the literal test says false, so it
    // must never say false for a path the rules accept.
    QFETCH(std::string, path);
    QFETCH(int, kind);
    // Rows with -1 are not checked, because the name test may say yes where the rules say no, as
    // for /x/MontaviPro/Cache. A Windows-style path without a slash is passed whole and must be
    // accepted too.
    if (kind >= 0) QVERIFY(clip::may_match_any(last_by_slash(path)));
    QCOMPARE(clip::may_match_any("MontaviPro Drafts"), true);
    QCOMPARE(clip::may_match_any("com.quintamo.draft"), true);
    QCOMPARE(clip::may_match_any("Cache"), true);
    QCOMPARE(clip::may_match_any("Resources"), true);
    QCOMPARE(clip::may_match_any("cache"), false);
    QCOMPARE(clip::may_match_any("Documents"), false);
    QCOMPARE(clip::may_match_any("Resources "), false);
    // A backslash inside a Linux folder name is a separator to the rules.
    QCOMPARE(clip::may_match_any("x\\Cache"), true);
    QVERIFY(clip::is_match("/home/u/x\\MontaviPro Drafts", 0));
}

void TestFolderRules::concurrent_first_use()
{
    // The compiled table is built once; first use from several threads is safe.
    std::vector<std::thread> threads;
    // The threads only count, since a failing QCOMPARE merely returns from the function around it
    // and would not end the test from inside a lambda.
    std::atomic<int> hits{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (clip::is_match("/a/MontaviPro/User Data/Cache", 1)) ++hits;
        });
    // All threads must end before hits is read and before the locals they refer to go away.
    for (auto& t : threads) t.join();
    // 6 threads with 200 calls each, so a single wrong answer shows.
    QCOMPARE(hits.load(), 1200);
}

QTEST_GUILESS_MAIN(TestFolderRules)
#include "tst_folderrules.moc"
