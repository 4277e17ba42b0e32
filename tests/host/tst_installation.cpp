// Which install of the host editor a working folder belongs to, and when
// three folders mix installs.
#include "host/installation.h"

#include <QtTest>

// Test data columns hold their values as Qt meta types, so std::string has to be declared here
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::string)

class TestInstallation : public QObject {
    Q_OBJECT
private slots:
    void installation_of_data();
    void installation_of();
    void mixes_installations_data();
    void mixes_installations();
    void first_in_installation();
};

void TestInstallation::installation_of_data()
{
    QTest::addColumn<std::string>("path");
    // The kind picks which layout the path must have: the rows use 0 for a draft root, 1 for a
    // cache folder and 2 for a resources folder.
    QTest::addColumn<int>("kind");
    QTest::addColumn<std::string>("base");
    QTest::newRow("cache") << std::string("/h/A/MontaviPro/User Data/Cache") << 1 << std::string("/h/A/MontaviPro");
    QTest::newRow("resources") << std::string("/h/A/MontaviPro/5.9.0/Resources") << 2 << std::string("/h/A/MontaviPro");
    QTest::newRow("resources in Apps") << std::string("/h/A/MontaviPro/Apps/5.9.0/Resources") << 2 << std::string("/h/A/MontaviPro");
    QTest::newRow("draft root inside the install")
        << std::string("/h/A/MontaviPro/User Data/Projects/com.quintamo.draft") << 0 << std::string("/h/A/MontaviPro");
    // Two parts of this path carry the install folder's name. The one closest to the cache folder
    // wins, so the expected base still contains the outer one.
    QTest::newRow("the nearest MontaviPro")
        << std::string("/MontaviPro/x/MontaviPro/User Data/Cache") << 1 << std::string("/MontaviPro/x/MontaviPro");
    // The base is a prefix of the input with its backslashes kept, not a path rewritten with
    // forward slashes.
    QTest::newRow("Windows separators")
        << std::string("C:\\Users\\u\\AppData\\Local\\MontaviPro\\User Data\\Cache") << 1
        << std::string("C:\\Users\\u\\AppData\\Local\\MontaviPro");
    QTest::newRow("draft root kept elsewhere") << std::string("/data/MontaviPro Drafts") << 0 << std::string();
    QTest::newRow("a name that only begins so") << std::string("/h/MontaviPro2/Projects/com.quintamo.draft") << 0 << std::string();
    // The same path as in the first row, asked for as kind 2: a cache folder is not a resources
    // folder, so the base is empty.
    QTest::newRow("not of the kind") << std::string("/h/A/MontaviPro/User Data/Cache") << 2 << std::string();
    QTest::newRow("empty") << std::string() << 0 << std::string();
}

void TestInstallation::installation_of()
{
    QFETCH(std::string, path);
    QFETCH(int, kind);
    QFETCH(std::string, base);
    QCOMPARE(clip::installation_of(path, kind), base);
}

void TestInstallation::mixes_installations_data()
{
    QTest::addColumn<std::string>("draft");
    QTest::addColumn<std::string>("cache");
    QTest::addColumn<std::string>("resources");
    QTest::addColumn<bool>("mixed");
    const std::string a_draft = "/h/A/MontaviPro/User Data/Projects/com.quintamo.draft";
    const std::string a_cache = "/h/A/MontaviPro/User Data/Cache", b_cache = "/h/B/MontaviPro/User Data/Cache";
    const std::string a_res = "/h/A/MontaviPro/Apps/5.9/Resources", b_res = "/h/B/MontaviPro/6.0/Resources";
    QTest::newRow("one install") << a_draft << a_cache << a_res << false;
    QTest::newRow("cache of another") << a_draft << b_cache << a_res << true;
    QTest::newRow("resources of another") << a_draft << a_cache << b_res << true;
    // Cache and resources agree on B, and a draft root outside any install has no base to disagree
    // with them, so nothing is mixed.
    QTest::newRow("draft root of no install") << std::string("/d/MontaviPro Drafts") << b_cache << b_res << false;
    QTest::newRow("separators differ only") << a_draft << std::string("\\h\\A\\MontaviPro\\User Data\\Cache") << a_res << false;
    // The cache text is no path and gives no install, yet the draft root in A and the resources in
    // B are still compared, hence true.
    QTest::newRow("a box not filled in") << a_draft << std::string("等待输入路径...") << b_res << true;
}

void TestInstallation::mixes_installations()
{
    QFETCH(std::string, draft);
    QFETCH(std::string, cache);
    QFETCH(std::string, resources);
    QFETCH(bool, mixed);
    // The position in the braces stands for the kind, so the order draft, cache, resources must
    // match kinds 0, 1 and 2.
    QCOMPARE(clip::mixes_installations({draft, cache, resources}), mixed);
}

void TestInstallation::first_in_installation()
{
    // Index 0 lies in B, 1 in no install, 2 in A and 3 in A2, so a search for A has to pass two
    // entries before it answers 2.
    const std::vector<std::string> caches{"/h/B/MontaviPro/User Data/Cache", "/h/x/Cache",
                                          "/h/A/MontaviPro/User Data/Cache", "/h/A2/MontaviPro/User Data/Cache"};
    QCOMPARE(clip::first_in_installation(caches, 1, "/h/A/MontaviPro"), std::optional<std::size_t>(2));
    QCOMPARE(clip::first_in_installation(caches, 1, "/h/C/MontaviPro"), std::optional<std::size_t>());
    // An empty base must match nothing, although "/h/x/Cache" has no install folder in it and
    // would itself give an empty base.
    QCOMPARE(clip::first_in_installation(caches, 1, ""), std::optional<std::size_t>());
}

// No application object is created. The .moc include below is needed because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_APPLESS_MAIN(TestInstallation)
#include "tst_installation.moc"
