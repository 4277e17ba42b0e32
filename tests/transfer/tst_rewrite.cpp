/*
 * Checks how the folder paths stored in a packed draft are turned into those of the importing
 * machine. The first tests give rewrite_text, rewrite_in_place and PathRewriter strings and keys,
 * and cover matching, escapes, separators and texts cut into parts. The later ones write a package
 * with its config.ini to disk, call rewrite_json and compare the draft's three JSON files. Both
 * groups rest on the same rules: the longest old path wins, only whole paths match, and inserted
 * text is not matched again. Each row starts with a new local machine and an emptied temporary
 * folder.
 */
#include "host/pathmanager.h"
#include "testutil.h"
#include "transfer/pathrewriter.h"
#include "transfer/rewrite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;
using clip::transfer::RewriteKey;
using Keys = std::vector<RewriteKey>;
// Lets a list of keys be a column of test data: addColumn and QFETCH pass values through QVariant,
// which needs the type declared before its first use there.
Q_DECLARE_METATYPE(Keys)
using testutil::read_file;
using testutil::write_file;

namespace {

// The keys of the worked example: old lists as stored, new values in normal form.
std::vector<RewriteKey> example_keys()
{
    // Each key pairs a list of old folders with one new folder. The last one sends D:/Shoot and
    // D:/Shoot/Day2 to the same place, so D:/Shoot/Day2/a.mp4 ends up as Trip/a.mp4 and not as
    // Trip/Day2/a.mp4.
    return {
        {{"D:/Edit/Drafts", "E:/Drafts"}, "C:/Work/Drafts"},
        {{"D:/Edit/Cache"}, "C:/Work/Cache"},
        {{"D:/Edit/Res"}, "C:/Work/Res"},
        {{"D:/Shoot", "D:/Shoot/Day2"}, "C:/Work/Cache/metas/Trip"},
    };
}

// The order matters: rewrite_json_bad_file uses the index into this list to choose the expected
// bytes, 0 for agency, 1 for content and 2 for meta.
const char* const kFiles[] = {"draft_agency_config.json", "draft_content.json", "draft_meta_info.json"};

}  // namespace

class TestRewrite : public QObject {
    Q_OBJECT

    // A package beside a local machine: <tmp>/pkg/{config.ini,Trip/...}, <tmp>/local (HostEnv).
    struct Package {
        fs::path root, draft, config;
        // The exact bytes make_package wrote, kept to tell later whether a refused import left the
        // files alone.
        std::string content, meta, agency;
    };
    // Holds both the package and the local machine. cleanup empties it after each row but keeps
    // the folder, so one object serves the whole run.
    QTemporaryDir tmp_;
    std::unique_ptr<testutil::HostEnv> env_;
    Package pkg_;

    // The default adds the list of media folders; passing another text replaces that line.
    // meta_path names single files, so the packed files are known one by one in a package made
    // with the default.
    static std::string package_config(const std::string& extra_paths = "meta_path_simp = D:/Shoot,D:/Shoot/Day2\n")
    {
        return "[paths]\ndraft_path = D:/Edit/Drafts,E:/Drafts\ncache_path = D:/Edit/Cache\n"
               "equip_path = D:/Edit/Res\nmeta_path = D:/Shoot/Day2/a.mp4,D:/Shoot/b.jpg\n" + extra_paths + "\n";
    }

    // An empty config means that no config.ini is written, which the tests of broken packages use.
    // The three draft files get the same text each time; a test that needs other content
    // overwrites the file afterwards.
    void make_package(const std::string& config)
    {
        pkg_.root = fs::path(tmp_.path().toStdString()) / "pkg";
        pkg_.draft = pkg_.root / "Trip";
        pkg_.config = pkg_.root / "config.ini";
        // The CR LF line breaks are there on purpose: the rewritten file is expected with line
        // feeds alone. The font path lies under none of the old folders and must come through as
        // it is.
        pkg_.content = "{\r\n  \"path\": \"D:/Shoot/Day2/a.mp4\",\r\n  \"font\": \"C:/Fonts/x.ttf\"\r\n}\r\n";
        pkg_.meta = R"({"draft_materials":[{"value":[{"file_Path":"D:/Shoot/b.jpg"}]}],"root":"D:/Edit/Drafts/Trip"})";
        pkg_.agency = R"({"effects":"D:/Edit/Res/effects/12"})";
        write_file(pkg_.draft / "draft_content.json", pkg_.content);
        write_file(pkg_.draft / "draft_meta_info.json", pkg_.meta);
        write_file(pkg_.draft / "draft_agency_config.json", pkg_.agency);
        if (!config.empty()) write_file(pkg_.config, config);
    }

    // A failing QCOMPARE returns from this helper but not from the test that called it, so the
    // call belongs at the end of a test.
    void expect_unchanged()
    {
        QCOMPARE(read_file(pkg_.draft / "draft_content.json"), pkg_.content);
        QCOMPARE(read_file(pkg_.draft / "draft_meta_info.json"), pkg_.meta);
        QCOMPARE(read_file(pkg_.draft / "draft_agency_config.json"), pkg_.agency);
    }

    // The folder above the drafts' media folders. The rewritten paths carry the draft's name below
    // it, as in metas/Trip.
    std::string media_dir() const { return (env_->cache / "metas").string(); }

private slots:
    // Runs before each data row, not once per test function, so no row sees a config or a package
    // of the one before.
    void init()
    {
        QVERIFY(tmp_.isValid());
        env_ = std::make_unique<testutil::HostEnv>(fs::path(tmp_.path().toStdString()) / "local");
        env_->write_config();
    }
    void cleanup()
    {
        // The environment goes first, while its folders still exist. Then the temporary folder is
        // removed with its content and made again empty, because tmp_ keeps using the same path.
        env_.reset();
        fs::remove_all(tmp_.path().toStdString());
        fs::create_directories(tmp_.path().toStdString());
    }

    void normal_form_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("backslashes") << "C:\\Work\\Drafts" << "C:/Work/Drafts";
        QTest::newRow("runs and trailing") << "C:\\\\Work//\\Cache\\" << "C:/Work/Cache";
        QTest::newRow("dot components") << "C:/./Work/./Res/." << "C:/Work/Res";
        // The slash of a drive root has to stay: on Windows C: alone means the current folder of
        // that drive, not its root.
        QTest::newRow("drive root keeps slash") << "C:\\" << "C:/";
        QTest::newRow("drive root, runs") << "D://" << "D:/";
        QTest::newRow("posix root") << "/" << "/";
        QTest::newRow("posix root, runs") << "//" << "/";
        QTest::newRow("posix path") << "/home//u/./metas/Trip/" << "/home/u/metas/Trip";
        // Dropping a/.. could name another folder when a is a link, so the two components are
        // kept.
        QTest::newRow("dot-dot kept") << "C:/a/../b" << "C:/a/../b";
        QTest::newRow("chinese") << "D:\\剪辑\\草稿\\" << "D:/剪辑/草稿";
        QTest::newRow("empty") << "" << "";
        // Without its leading dot component this relative path would begin with C: and read as one
        // on a drive, so here the ./ is kept.
        QTest::newRow("relative part like a drive") << "./C:./x" << "./C:./x";
        // The run of slashes shrinks to one and the spare dot component goes, which leaves ./D:
        // with the one dot that keeps it relative.
        QTest::newRow("relative part like a drive, dots") << ".//./D:" << "./D:";
    }
    void normal_form()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(QString::fromStdString(clip::transfer::normal_form(in.toStdString())), out);
        // The normal form is a fixed point.
        QCOMPARE(QString::fromStdString(clip::transfer::normal_form(out.toStdString())), out);
    }

    void worked_example_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("draft root") << "D:/Edit/Drafts/Trip" << "C:/Work/Drafts/Trip";
        QTest::newRow("resources") << "D:/Edit/Res/effects/12" << "C:/Work/Res/effects/12";
        // Both D:/Shoot and D:/Shoot/Day2 match here. Taking the shorter one would give
        // Trip/Day2/a.mp4, a folder that the new layout does not have.
        QTest::newRow("longer media entry wins") << "D:/Shoot/Day2/a.mp4" << "C:/Work/Cache/metas/Trip/a.mp4";
        QTest::newRow("media") << "D:/Shoot/b.jpg" << "C:/Work/Cache/metas/Trip/b.jpg";
        // Only a whole path matches: D:/Shoot2 is another folder.
        QTest::newRow("no path boundary") << "D:/Shoot2/c.mp4" << "D:/Shoot2/c.mp4";
        QTest::newRow("no match") << "C:/Fonts/x.ttf" << "C:/Fonts/x.ttf";
    }
    void worked_example()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const auto keys = example_keys();
        // First the path alone, where the match starts at the first byte of the text and ends or
        // goes on without any quote around it.
        QCOMPARE(QString::fromStdString(clip::transfer::rewrite_text(before.toStdString(), keys)), after);
        // The same text inside a JSON document, twice, among other text.
        const std::string doc = "{\"a\":\"" + before.toStdString() + "\",\"b\":[\"" + before.toStdString() + "\"]}";
        // Quotes, brackets and the other key have to come through unchanged, and the second
        // occurrence must be found as well as the first.
        const std::string want = "{\"a\":\"" + after.toStdString() + "\",\"b\":[\"" + after.toStdString() + "\"]}";
        QCOMPARE(clip::transfer::rewrite_text(doc, keys), want);
    }

    void rewrite_cases_data()
    {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const std::string v = "C:/Work/Cache/metas/Trip";
        const QString q = QString::fromStdString(v);
        // Makes a single key whose old paths all lead to the one new folder v, which is enough for
        // most rows. Rows where the order or the choice between keys matters write out their own
        // list.
        auto one = [&](std::vector<std::string> olds) { return Keys{{std::move(olds), v}}; };
        // A Windows path found by the disk search: stored with backslashes.
        // What follows it in the path takes this system's separators.
        QTest::newRow("backslash entry, as stored") << one({"D:\\Shoot"}) << "D:\\Shoot\\a.mp4" << q + "/a.mp4";
        QTest::newRow("backslash entry, forward-slash text")
            << one({"D:\\Shoot"}) << "\"D:/Shoot/a.mp4\"" << "\"" + q + "/a.mp4\"";
        // In JSON text each backslash is written twice, so the key D:\Shoot has to match
        // D:\\Shoot, and the pair after it becomes a single slash.
        QTest::newRow("backslash entry, JSON text")
            << one({"D:\\Shoot"}) << "\"D:\\\\Shoot\\\\a.mp4\"" << "\"" + q + "/a.mp4\"";
        QTest::newRow("backslash entries, longest wins")
            << one({"D:\\Shoot", "D:\\Shoot\\Day2"}) << "\"D:\\\\Shoot\\\\Day2\\\\a.mp4\"" << "\"" + q + "/a.mp4\"";
        // A match may end at the quote that closes the value. In the second value the slash after
        // the folder is not part of the match and stays.
        QTest::newRow("whole path ends at a quote")
            << one({"D:/Shoot"}) << "\"D:/Shoot\",\"D:/Shoot/\"" << "\"" + q + "\",\"" + q + "/\"";
        // After D:/Trip come an a and a dot. Both can go on a file name, so these are other paths
        // and not something inside the folder.
        QTest::newRow("near miss") << one({"D:/Trip"}) << "\"D:/Tripa/x.mp4\",\"D:/Trip.mp4\""
                                   << "\"D:/Tripa/x.mp4\",\"D:/Trip.mp4\"";
        // The entry already holds the separator, yet the result has exactly one slash before
        // a.mp4: neither Tripa.mp4 nor two slashes.
        QTest::newRow("entry ending with a separator needs no boundary")
            << one({"D:/Shoot/"}) << "\"D:/Shoot/a.mp4\"" << "\"" + q + "/a.mp4\"";
        // A bar cannot be part of a Windows name, so the first path ends there and a second one
        // can start right after it.
        QTest::newRow("several in one value") << one({"D:/Shoot"}) << "\"D:/Shoot/a|D:/Shoot/b\""
                                              << "\"" + q + "/a|" + q + "/b\"";
        // The comma belongs to the folder's name. Split at it, the entry would leave the piece day
        // 1, which would wrongly match in the second value.
        QTest::newRow("folder with a comma, text that is not a path")
            << one({"D:/Shoot, day 1"}) << "[\"D:/Shoot, day 1/a.mp4\",\"a day 1 clip\"]"
            << "[\"" + q + "/a.mp4\",\"a day 1 clip\"]";
        // A media file in a drive root: D:/a.mp4 goes to .../Trip/a.mp4, never .../Tripa.mp4.
        QTest::newRow("drive root") << one({"D:/"}) << "\"D:/a.mp4\"" << "\"" + q + "/a.mp4\"";
        QTest::newRow("drive root stored with backslash, JSON text")
            << one({"D:\\"}) << "\"D:\\\\a.mp4\"" << "\"" + q + "/a.mp4\"";
        // A drive root is short enough to turn up inside other text. In the first value it follows
        // a space and in the second a slash of a URL, so neither is replaced.
        QTest::newRow("drive root only where a value starts")
            << one({"D:/"}) << "\"see D:/a.mp4\",\"file:///D:/b\"" << "\"see D:/a.mp4\",\"file:///D:/b\"";
        // The deeper folder wins for a.mp4; b.mp4, which lies outside it, falls back to the root
        // entry.
        QTest::newRow("drive root beside a deeper folder")
            << one({"D:/", "D:/Shoot"}) << "\"D:/Shoot/a.mp4\",\"D:/b.mp4\""
            << "\"" + q + "/a.mp4\",\"" + q + "/b.mp4\"";
        // Of all the slashes in this document only the one that opens the value of p starts a
        // path. Those in the URL and in x/y are inside a value and must stay.
        QTest::newRow("root /")
            << one({"/"}) << "{\"p\":\"/a.mp4\",\"u\":\"https://example.org/x\",\"r\":\"x/y\"}"
            << "{\"p\":\"" + q + "/a.mp4\",\"u\":\"https://example.org/x\",\"r\":\"x/y\"}";
        // The escaped slash inside the matched folder goes with it. The one after the match is
        // kept as it was written, since it already stands for a separator of this system.
        QTest::newRow("escaped slashes") << one({"D:/Shoot"}) << "\"D:\\/Shoot\\/a.mp4\""
                                         << "\"" + q + "\\/a.mp4\"";
        QTest::newRow("escaped slash at the start, posix")
            << Keys{{{"/home/u/Shoot"}, "/m/Trip"}} << "\"\\/home\\/u\\/Shoot\\/a.mp4\"" << "\"/m/Trip\\/a.mp4\"";
        // The escapes stand for D and for slashes, in either letter case. Those within the old
        // path are replaced together with it, while the last one, after the match, keeps its
        // spelling.
        QTest::newRow("\\u escapes") << one({"D:/Shoot"}) << "\"\\u0044:\\u002FShoot\\u002fa.mp4\""
                                     << "\"" + q + "\\u002fa.mp4\"";
        // The first value spells both characters of the folder as escapes and matches. The second
        // has only the first of them, so it names another folder.
        QTest::newRow("\\u escapes of chinese") << one({"D:/素材"}) << "\"D:/\\u7d20\\u6750/a.mp4\",\"D:/\\u7d20\""
                                                << "\"" + q + "/a.mp4\",\"D:/\\u7d20\"";
        // The two escapes form one character together. The first half alone, as in the second
        // value, must not count as a match for it.
        QTest::newRow("\\u surrogate pair") << one({"D:/😀"}) << "\"D:/\\ud83d\\ude00/a\",\"D:/\\ud83d/a\""
                                            << "\"" + q + "/a\",\"D:/\\ud83d/a\"";
        // A path that starts with a separator starts a path: at a value's
        // start or after a character no path holds, never inside a longer path.
        QTest::newRow("separator path inside a longer path")
            << Keys{{{"/tmp"}, "/m"}} << "[\"/tmp/a\",\"/mnt/tmp/z.mp4\",\"x /tmp/b\",\"D:/tmp/c\"]"
            << "[\"/m/a\",\"/mnt/tmp/z.mp4\",\"x /tmp/b\",\"D:/tmp/c\"]";
        // The bytes before the slashes are n, 9 and a quote, two of which could belong to a name.
        // Read as escapes they stand for a line feed, a tab and a quote, after which a new path
        // may start.
        QTest::newRow("separator path after a control character")
            << Keys{{{"/tmp"}, "/m"}} << "[\"a\\n/tmp/b\",\"a\\u0009/tmp/c\",\"a\\\"/tmp/d\"]"
            << "[\"a\\n/m/b\",\"a\\u0009/m/c\",\"a\\\"/m/d\"]";
        // What follows a match is judged by the character its last escape stands for.
        QTest::newRow("separator path after a match ending in an escape")
            << Keys{{{"/in\""}, "/q"}, {{"/tmp"}, "/m"}} << "[\"/in\\\"/tmp/a\",\"/in\\u0022/tmp/b\"]"
            << "[\"/q/m/a\",\"/q/m/b\"]";
        QTest::newRow("escape is never split")  // "\\" then "/Shoot": a backslash, then no "\/"
            << Keys{{{"/Shoot"}, "/m"}} << "\"x\\\\/Shoot/a\",\"\\\\/Shoot\"" << "\"x\\\\/Shoot/a\",\"\\\\/Shoot\"";
        // Each of the two leading backslashes is a pair in JSON. After the x the same characters
        // are the middle of something longer and are left alone.
        QTest::newRow("UNC path inside a longer path")
            << Keys{{{"\\\\nas\\clips"}, "C:/m"}} << "[\"\\\\\\\\nas\\\\clips\\\\a\",\"x\\\\\\\\nas\\\\clips\"]"
            << "[\"C:/m/a\",\"x\\\\\\\\nas\\\\clips\"]";
        // In a path of Linux a backslash is part of a name: "/a/A\\b.mp4" lies
        // in /a, not in /a/A, and "/a/A\\b.mp4" is no other spelling of "/a/A/b.mp4".
        QTest::newRow("backslash in a posix name")
            << Keys{{{"/a/A\\b.mp4"}, "/m/2/b.mp4"}, {{"/a/A"}, "/m"}}
            << "[\"/a/A\\\\b.mp4\",\"/a/A/b.mp4\",\"/a/A\\\\c.mp4\"]"
            << "[\"/m/2/b.mp4\",\"/m/b.mp4\",\"/a/A\\\\c.mp4\"]";
        // The quote that closes the inner value is written as a backslash and a quote. That
        // backslash must not be taken for a separator after D:/Shoot.
        QTest::newRow("inside an escaped JSON string")
            << one({"D:/Shoot"}) << "\"{\\\"p\\\":\\\"D:/Shoot\\\"}\"" << "\"{\\\"p\\\":\\\"" + q + "\\\"}\"";
        // The new folder holds a quote. Inserted as it is, it would end the JSON string early, so
        // it is written with a backslash before it.
        QTest::newRow("new value escaped for JSON")
            << Keys{{{"D:/Shoot"}, "C:/metas/Tr\"ip"}} << "\"D:/Shoot/a.mp4\"" << "\"C:/metas/Tr\\\"ip/a.mp4\"";
        // The escaped spellings match the entry, but replacing them would only respell the same
        // path, so the text has to come back byte for byte.
        QTest::newRow("old equal to new changes nothing")
            << Keys{{{"D:/Shoot"}, "D:/Shoot"}} << "\"D:\\/Shoot\\/a\",\"\\u0044:/Shoot\"" << "\"D:\\/Shoot\\/a\",\"\\u0044:/Shoot\"";
        // An empty old path would match at any place in the text, so it is passed over and the
        // next entry of the list still works.
        QTest::newRow("empty entries skipped") << one({"", "D:/Shoot"}) << "D:/Shoot/a" << q + "/a";
        QTest::newRow("only an empty entry") << one({""}) << "D:/Shoot/a" << "D:/Shoot/a";
        // The shorter entry comes first in the list, yet D:/Edit/Cache/x follows the longer one:
        // length decides before order does.
        QTest::newRow("longest wins across keys")
            << Keys{{{"D:/Edit"}, "C:/Work/Drafts"}, {{"D:/Edit/Cache"}, "C:/Work/Cache"}} << "D:/Edit/Cache/x"
            << "C:/Work/Cache/x";
        // With two entries of equal length the order of the keys decides, so callers have to put
        // the key that should win first.
        QTest::newRow("equal entries: the earlier key")
            << Keys{{{"D:/Edit"}, "C:/A"}, {{"D:/Edit"}, "C:/B"}} << "D:/Edit/x" << "C:/A/x";
        // A:/x/1 becomes B:/y/1 and stays so, although B:/y is itself an old path. Replacing key
        // by key in several passes would turn it into C:/z/1.
        QTest::newRow("inserted text is not matched again")
            << Keys{{{"A:/x"}, "B:/y"}, {{"B:/y"}, "C:/z"}} << "\"A:/x/1\",\"B:/y/2\"" << "\"B:/y/1\",\"C:/z/2\"";
        // The old media folder is a prefix of the new Draft root.
        QTest::newRow("cascade prefix")
            << Keys{{{"D:/Edit/Drafts"}, "/home/u/media/Drafts"}, {{"/home/u/media"}, "/home/u/Cache/metas/Trip"}}
            << "[\"D:/Edit/Drafts/Trip\",\"/home/u/media/a.mp4\"]"
            << "[\"/home/u/media/Drafts/Trip\",\"/home/u/Cache/metas/Trip/a.mp4\"]";
        // A file kept apart in the package: its own path beats its folder's.
        QTest::newRow("file move beats its folder")
            << Keys{{{"D:/Cam2/C0001.MP4"}, v + "/2/C0001.MP4"}, {{"D:/Cam1", "D:/Cam2"}, v}}
            << "[\"D:/Cam1/C0001.MP4\",\"D:/Cam2/C0001.MP4\",\"D:/Cam2/C0002.MP4\"]"
            << "[\"" + q + "/C0001.MP4\",\"" + q + "/2/C0001.MP4\",\"" + q + "/C0002.MP4\"]";
    }
    void rewrite_cases()
    {
        QFETCH(Keys, keys);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(QString::fromStdString(clip::transfer::rewrite_text(before.toStdString(), keys)), after);
        // In place gives the same; a text where nothing matches keeps its buffer.
        std::string text = before.toStdString();
        const char* buffer = text.data();
        clip::transfer::rewrite_in_place(text, keys);
        QCOMPARE(QString::fromStdString(text), after);
        // The pointer is taken before the call; the same address afterwards shows that an
        // unchanged text was neither copied into a new buffer nor replaced.
        if (before == after) QCOMPARE(static_cast<const void*>(text.data()), static_cast<const void*>(buffer));
    }

    // JSON held in a string whose own writer escaped its slashes: the path is
    // "/tmp/A/Shoot/b.jpg" once both strings are read.
    void nested_string_with_escaped_slashes()
    {
        const Keys keys{{{"/tmp/A/Shoot"}, "/m/Trip"}};
        const std::string before = "[\"{\\\"p\\\":\\\"\\\\/tmp\\\\/A\\\\/Shoot\\\\/b.jpg\\\"}\"]";
        const std::string after = clip::transfer::rewrite_text(before, keys);
        const QJsonArray outer = QJsonDocument::fromJson(QByteArray::fromStdString(after)).array();
        QCOMPARE(outer.size(), 1);
        const QJsonObject inner = QJsonDocument::fromJson(outer[0].toString().toUtf8()).object();
        QEXPECT_FAIL("", "open fault K1 (findings: Found by wt-break): escaped slashes one string down are not matched",
                     Continue);
        QCOMPARE(inner["p"].toString(), QString("/m/Trip/b.jpg"));
    }

    // The scan for bytes a path may start with goes several bytes at a time:
    // a match is found at every offset, and with more start bytes than it compares at once.
    void match_found_at_every_offset_data()
    {
        QTest::addColumn<int>("extra_keys");
        QTest::newRow("few start bytes") << 0;
        QTest::newRow("more start bytes than one comparison holds") << 12;
    }
    void match_found_at_every_offset()
    {
        QFETCH(int, extra_keys);
        Keys keys{{{"D:/Shoot"}, "C:/m/Trip"}};
        // Adds old paths on twelve more drives, H to S. None of them occurs in the text, so they
        // change only the number of bytes that the scan has to look for, and the expected result
        // is the same for both rows.
        for (int k = 0; k < extra_keys; ++k) keys.push_back({{std::string(1, char('H' + k)) + ":/x"}, "/y"});
        // The padding moves the match through 40 offsets, and the tail changes length on its own
        // cycle of seven. At 9, for instance, nine letters come before the text and two after it,
        // so start and end meet the scan's steps in different ways.
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string pad(at, 'a'), tail(at % 7, 'b');
            // The second value is a near miss that must survive at each offset, so a scan that
            // forgets to check the end of the path fails here.
            const std::string before = pad + "\"D:/Shoot/c.mp4\",\"D:/Shootx\"" + tail;
            const std::string after = pad + "\"C:/m/Trip/c.mp4\",\"D:/Shootx\"" + tail;
            QCOMPARE(clip::transfer::rewrite_text(before, keys), after);
        }
    }

    // Cut anywhere, also right after an escape, a text rewritten in two
    // parts reads as the text rewritten whole.
    void parts_meet_after_an_escape()
    {
        const Keys keys{{{"/tmp"}, "/m"}, {{"D:/Shoot"}, "/n"}};
        const std::string text = "[\"a\\n/tmp/b\",\"x\\\\/tmp/c\",\"\\u000a/tmp/d\",\"\\/tmp/e\",\"\\u0044:/Shoot/f\"]";
        const std::string whole = clip::transfer::rewrite_text(text, keys);
        // The second value stays because its slash follows an escaped backslash, an ordinary
        // character. In the first and third it follows a line feed, and the fourth starts with the
        // path itself, written with an escaped slash.
        QCOMPARE(whole, std::string("[\"a\\n/m/b\",\"x\\\\/tmp/c\",\"\\u000a/m/d\",\"/m/e\",\"/n/f\"]"));
        const clip::transfer::PathRewriter rewriter(keys);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::string out;
            bool changed = false;
            // Carries over to the next part what the last one ended with. Without it the second
            // call could not know that a slash at its start follows a line feed, or that it stands
            // in the middle of a longer path.
            auto before = clip::transfer::PathRewriter::Before::Byte;
            // The returned position is where the next part has to start. It need not be the cut,
            // for instance when the cut falls inside a path or an escape, so the second call goes
            // on from end.
            const std::size_t end = rewriter.rewrite_part(text, 0, cut, &out, changed, before);
            rewriter.rewrite_part(text, end, text.size(), &out, changed, before);
            QVERIFY2(out == whole, std::to_string(cut).c_str());
        }
    }

    // What follows an old path of the other system takes this system's
    // separators, up to the end of its path: a Windows package imported on
    // Linux, a Linux one imported on Windows.
    void other_systems_separators_data()
    {
        // The separator of the importing system, slash or backslash, kept as a number and cast
        // back to a character where the rewriter is made.
        QTest::addColumn<int>("local");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const std::string q = "/home/u/Cache/metas/Trip", w = "C:/Work/Cache/metas/Trip";
        auto row = [](const char* name, char local, Keys keys, std::string before, std::string after) {
            QTest::newRow(name) << int(local) << keys << QString::fromStdString(before) << QString::fromStdString(after);
        };
        const Keys shoot{{{"D:\\Shoot"}, q}};
        row("windows package", '/', shoot, "[\"D:\\\\Shoot\\\\a.mp4\",\"D:\\\\Shoot\\\\day1\\\\a.mp4\"]",
            "[\"" + q + "/a.mp4\",\"" + q + "/day1/a.mp4\"]");
        // The drive letter marks the old path as one of Windows even when it is stored with
        // slashes, so the backslash pair after it still becomes a slash.
        row("forward-slash old path", '/', {{{"D:/Shoot"}, q}}, "\"D:/Shoot\\\\day1/a.mp4\"", "\"" + q + "/day1/a.mp4\"");
        row("escaped separators", '/', shoot, "\"D:\\\\Shoot\\u005cday1\\/a.mp4\"", "\"" + q + "/day1\\/a.mp4\"");
        row("drive root", '/', {{{"D:\\"}, q}}, "\"D:\\\\x\\\\a.mp4\"", "\"" + q + "/x/a.mp4\"");
        row("share", '/', {{{"\\\\nas\\clips"}, q}}, "\"\\\\\\\\nas\\\\clips\\\\d\\\\a.mp4\"", "\"" + q + "/d/a.mp4\"");
        // The change of separators stops at the end of the value that held the match: the
        // backslash in the second value belongs to no replaced path.
        row("the rest ends with its value", '/', shoot, "[\"D:\\\\Shoot\\\\a.mp4\",\"x\\\\y\"]",
            "[\"" + q + "/a.mp4\",\"x\\\\y\"]");
        // The bar ends the first path, so the backslash between x and y is kept. After the next
        // bar a new match starts, and its rest is converted again.
        row("the rest ends where a Windows name cannot go on", '/', shoot, "\"D:\\\\Shoot\\\\a|x\\\\y|D:\\\\Shoot\\\\b\\\\c\"",
            "\"" + q + "/a|x\\\\y|" + q + "/b/c\"");
        // One backslash of a string inside a string is two characters there.
        row("inside an escaped JSON string", '/', {{{"D:/Shoot"}, q}},
            "\"{\\\"p\\\":\\\"D:/Shoot\\\\\\\\day1\\\\\\\\a.mp4\\\",\\\"q\\\":\\\"x\\\\\\\\y\\\"}\"",
            "\"{\\\"p\\\":\\\"" + q + "/day1/a.mp4\\\",\\\"q\\\":\\\"x\\\\\\\\y\\\"}\"");
        row("a file kept apart and its folder", '/', {{{"D:\\Cam2\\C0001.MP4"}, q + "/2/C0001.MP4"}, {{"D:\\Cam2"}, q}},
            "[\"D:\\\\Cam2\\\\C0001.MP4\",\"D:\\\\Cam2\\\\sub\\\\C0002.MP4\"]",
            "[\"" + q + "/2/C0001.MP4\",\"" + q + "/sub/C0002.MP4\"]");
        // The old path is one of Linux, where a backslash can be part of a file name. Turning it
        // into a slash would name a file y.mp4 in a folder x.
        row("a Linux path keeps its backslashes", '/', {{{"/a/A"}, "/m"}}, "\"/a/A/x\\\\y.mp4\"", "\"/m/x\\\\y.mp4\"");
        row("inserted text is not matched again", '/', {{{"D:\\Shoot"}, "/n"}, {{"/n"}, "/z"}},
            "[\"D:\\\\Shoot\\\\a\",\"/n/b\"]", "[\"/n/a\",\"/z/b\"]");
        const Keys home{{{"/home/u/Shoot"}, w}};
        // Here slashes have to become backslashes, each written twice because the text is JSON.
        row("linux package on windows", '\\', home, "[\"/home/u/Shoot/a.mp4\",\"/home/u/Shoot/day1/a.mp4\"]",
            "[\"" + w + "\\\\a.mp4\",\"" + w + "\\\\day1\\\\a.mp4\"]");
        row("escaped slashes on windows", '\\', home, "\"\\/home\\/u\\/Shoot\\/day1\\u002fa.mp4\"",
            "\"" + w + "\\\\day1\\\\a.mp4\"");
        // Old and new path are of the same system, so the mixed separators after the match are
        // left as they were stored.
        row("a Windows package on windows keeps its separators", '\\', {{{"D:\\Shoot"}, w}}, "\"D:\\\\Shoot\\\\day1/a.mp4\"",
            "\"" + w + "\\\\day1/a.mp4\"");
        // Two leading slashes mark a network share of Windows, not a Linux path, so on Windows
        // nothing after the match is converted.
        row("a share written with slashes is of Windows", '\\', {{{"//nas/clips"}, w}}, "\"//nas/clips/d/a.mp4\"",
            "\"" + w + "/d/a.mp4\"");
        // One string deeper, a single backslash of the path takes four characters: the inner
        // string doubles it and the outer one doubles both again.
        row("inside an escaped JSON string on windows", '\\', home, "\"{\\\"p\\\":\\\"/home/u/Shoot/day1/a.mp4\\\"}\"",
            "\"{\\\"p\\\":\\\"" + w + "\\\\\\\\day1\\\\\\\\a.mp4\\\"}\"");
        // The root's own slash is the join to the new folder and remains a slash, while the
        // separators further on in the path become backslashes.
        row("linux root on windows", '\\', {{{"/"}, w}}, "\"/a/b.mp4\"", "\"" + w + "/a\\\\b.mp4\"");
    }
    void other_systems_separators()
    {
        QFETCH(int, local);
        QFETCH(Keys, keys);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const std::string text = before.toStdString(), want = after.toStdString();
        // rewrite returns false when nothing changed, and the text itself is then the result; out
        // is not relied on in that case.
        auto whole = [&](const Keys& k) {
            std::string out;
            if (!clip::transfer::PathRewriter(k, char(local)).rewrite(text, out)) out = text;
            return out;
        };
        QCOMPARE(whole(keys), want);
        // The scan that goes byte by byte (more start bytes than one comparison holds) finds the same.
        Keys widened = keys;
        // Twelve more old paths, each a control character written twice and mapped to itself. They
        // do not occur in the texts and could change nothing, so the only effect is a larger set
        // of bytes to look for.
        for (char c = 1; c <= 12; ++c) widened.push_back({{std::string(2, c)}, std::string(2, c)});
        QCOMPARE(whole(widened), want);
        // Cut anywhere, also inside the rest of a path, two parts read as the whole.
        const clip::transfer::PathRewriter rewriter(keys, char(local));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::string out;
            bool changed = false;
            auto state = clip::transfer::PathRewriter::Before::Byte;
            // The cut may fall in the part after a match whose separators are still being
            // converted. state has to carry that over, or the second call would leave the
            // remaining separators as they are.
            const std::size_t end = rewriter.rewrite_part(text, 0, cut, &out, changed, state);
            rewriter.rewrite_part(text, end, text.size(), &out, changed, state);
            QVERIFY2(out == want, std::to_string(cut).c_str());
        }
        // Without output the scan tells whether anything changes.
        bool changed = false;
        auto state = clip::transfer::PathRewriter::Before::Byte;
        // With no output given, the call only reports through changed whether a rewrite would
        // alter the text.
        rewriter.rewrite_part(text, 0, text.size(), nullptr, changed, state);
        QCOMPARE(changed, want != text);
    }

    // Whatever a package holds, one match adds at most one new path.
    void output_is_bounded()
    {
        const std::string v = "/home/user/abcdef/Cache/metas/Trip";
        Keys keys;
        // Old paths of one letter match as often as possible, and the new value holds several of
        // these letters itself. A rewrite that scanned its own output again would grow with each
        // key.
        for (const char* letter : {"a", "b", "c", "d", "e", "f"}) keys.push_back({{letter}, v});
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "{\"x\":\"a/b/c\",\"y\":\"d\",\"z\":\"e\\\\f\",\"w\":\"abc def\"},";
        const std::string out = clip::transfer::rewrite_text(text, keys);
        std::size_t letters = 0;
        for (char c : text) letters += c >= 'a' && c <= 'f';
        // Each match takes up at least one of the counted letters and may add the new path and one
        // more character, which gives the upper limit for the whole text.
        QVERIFY(out.size() <= text.size() + letters * (v.size() + 1));
        // Exactly: every whole single-letter path, and nothing inside the new values.
        QCOMPARE(clip::transfer::rewrite_text("\"a/b\",\"ax\"", keys), "\"" + v + "/" + v + "\",\"ax\"");
    }

    void empty_media_key_leaves_media_paths()
    {
        auto keys = example_keys();
        // Replaces both media folders by a single empty entry. The media path must then stay as
        // stored, while the path under D:/Edit/Res in the same text is still rewritten by its own
        // key.
        keys[3].old_values = {""};
        QCOMPARE(clip::transfer::rewrite_text("D:/Shoot/b.jpg|D:/Edit/Res/x", keys),
                 std::string("D:/Shoot/b.jpg|C:/Work/Res/x"));
    }

    void rewrite_json_rewrites_the_three_files()
    {
        make_package(package_config());
        clip::PathManager store(env_->workdir, env_->desktop.string());
        // The local store's folders written with a trailing separator come out in normal form.
        store.set_list(clip::kCacheFolders, {env_->cache.string() + "/"});
        store.write_path();
        clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());

        // The folder was stored with a trailing slash, so a plain join would give two slashes
        // here; the expected paths have one.
        const std::string media = env_->cache.string() + "/metas/Trip";
        // The line breaks of the package were CR LF and are line feeds now. The path from
        // D:/Shoot/Day2 lands directly in the draft's media folder, and the font path is
        // unchanged.
        QCOMPARE(read_file(pkg_.draft / "draft_content.json"),
                 "{\n  \"path\": \"" + media + "/a.mp4\",\n  \"font\": \"C:/Fonts/x.ttf\"\n}\n");
        QCOMPARE(read_file(pkg_.draft / "draft_meta_info.json"),
                 R"({"draft_materials":[{"value":[{"file_Path":")" + media + R"(/b.jpg"}]}],"root":")" +
                     env_->draft_root.string() + R"(/Trip"})");
        QCOMPARE(read_file(pkg_.draft / "draft_agency_config.json"),
                 R"({"effects":")" + env_->resources.string() + R"(/effects/12"})");
        // Nothing left beside them: the writes went through temporary files.
        int entries = 0;
        // Counts everything in the draft folder; a temporary file left behind would make it more
        // than the three JSON files.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(pkg_.draft)) ++entries;
        QCOMPARE(entries, 3);
        // The package's config.ini and the local one are untouched.
        QCOMPARE(read_file(pkg_.config), package_config());
    }

    // Where the package names the files it packed, each goes to its own
    // place in the media folder and nothing else follows it there: not what
    // the pack left out, not the draft or an editor folder that holds a
    // packed file, not an unpacked file beside one. {root}, {cache} and
    // {media} stand for this machine's Draft root, Cache and media folder.
    void packed_files_one_by_one_data()
    {
        QTest::addColumn<QString>("record");  // [paths] lines after the editor's three, and further sections
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("want");
        // Four files under D:/Shoot that the package records as not packed, for four different
        // reasons. Each must keep its old path although its folder is in the list of media
        // folders.
        const QString left_out = "[missing_media]\n1 = D:/Shoot/gone.mp4\nbad_name_1 = D:/Shoot/con.mp4\n"
                                 "not_file_1 = D:/Shoot/dir.mp4\nlink_1 = D:/Shoot/m.ttf\n";
        QTest::newRow("left out beside a packed file")
            << "meta_path = D:/Shoot/m.mp4\nmeta_path_simp = D:/Shoot\n" + left_out
            << R"(["D:/Shoot/m.mp4","D:/Shoot/gone.mp4","D:/Shoot/con.mp4","D:/Shoot/dir.mp4","D:/Shoot/m.ttf"])"
            << R"(["{media}/m.mp4","D:/Shoot/gone.mp4","D:/Shoot/con.mp4","D:/Shoot/dir.mp4","D:/Shoot/m.ttf"])";
        // Without a list of packed files the folder is all there is to go by: other.png moves with
        // D:/Shoot, and only the recorded files are held back.
        QTest::newRow("left out, in a package that names no file")
            << "meta_path_simp = D:/Shoot\n" + left_out
            << R"(["D:/Shoot/other.png","D:/Shoot/gone.mp4","D:/Shoot/con.mp4","D:/Shoot/dir.mp4","D:/Shoot/m.ttf"])"
            << R"(["{media}/other.png","D:/Shoot/gone.mp4","D:/Shoot/con.mp4","D:/Shoot/dir.mp4","D:/Shoot/m.ttf"])";
        // The media folder and the Draft root are the same old folder here. The clip goes to the
        // media folder by its own path, and the rest must follow the Draft root.
        QTest::newRow("a clip directly in the Draft root")
            << "meta_path = D:/Edit/Drafts/m.mp4\nmeta_path_simp = D:/Edit/Drafts\n"
            << R"(["D:/Edit/Drafts/m.mp4","D:/Edit/Drafts/Trip"])" << R"(["{media}/m.mp4","{root}/Trip"])";
        QTest::newRow("a clip directly in the Cache")
            << "meta_path = D:/Edit/Cache/m.mp4\nmeta_path_simp = D:/Edit/Cache\n"
            << R"(["D:/Edit/Cache/m.mp4","D:/Edit/Cache/effects/1"])" << R"(["{media}/m.mp4","{cache}/effects/1"])";
        // The draft's voice clip stays in the draft folder and the named clip leaves it, also when
        // its path is written with escaped slashes.
        QTest::newRow("a clip directly in the draft folder")
            << "meta_path = D:/Edit/Drafts/Trip/m.mp4\nmeta_path_simp = D:/Edit/Drafts/Trip\n"
            << R"(["D:/Edit/Drafts/Trip","D:/Edit/Drafts/Trip/textReading/v1.wav","D:\/Edit\/Drafts\/Trip\/m.mp4"])"
            << R"(["{root}/Trip","{root}/Trip/textReading/v1.wav","{media}/m.mp4"])";
        QTest::newRow("a font beside a clip of the draft")
            << "meta_path = D:/Edit/Drafts/Trip/assets/m.mp4\nmeta_path_simp = D:/Edit/Drafts/Trip/assets\n"
            << R"(["D:/Edit/Drafts/Trip/assets/m.ttf","D:/Edit/Drafts/Trip/assets/m.mp4"])"
            << R"(["{root}/Trip/assets/m.ttf","{media}/m.mp4"])";
        // The package names its files, so a.srt is known not to be among them and keeps its path,
        // though it lies in the same folder.
        QTest::newRow("an unpacked file beside a packed one")
            << "meta_path = D:/Shoot/a.mp4\nmeta_path_simp = D:/Shoot\n"
            << R"(["D:/Shoot/a.mp4","D:/Shoot/a.srt"])" << R"(["{media}/a.mp4","D:/Shoot/a.srt"])";
        // The stored D:\a.mp4 must match with backslashes and with slashes. b.mp4 in the same root
        // was not packed and stays.
        QTest::newRow("a Windows drive root, backslashes")
            << "meta_path = D:\\a.mp4\nmeta_path_simp = D:\\\n"
            << R"(["D:\\a.mp4","D:/a.mp4","D:\\b.mp4"])" << R"(["{media}/a.mp4","{media}/a.mp4","D:\\b.mp4"])";
        // Split at its commas, meta_path would give the pieces D:/a and /b/c.mp4, which are no
        // packed files. The meta_files section holds the path in one piece together with its place
        // 2/c.mp4, so the whole path moves and the two pieces stay.
        QTest::newRow("moved, and a path the joined list splits")
            << "meta_path = D:/x/c.mp4,D:/a,/b/c.mp4\nmeta_path_simp = D:/x\n"
               "[meta_files]\npath_1 = D:/a,/b/c.mp4\nplace_1 = 2/c.mp4\n"
            << R"(["D:/x/c.mp4","D:/a,/b/c.mp4","/b/c.mp4","D:/a"])"
            << R"(["{media}/c.mp4","{media}/2/c.mp4","/b/c.mp4","D:/a"])";
        // Being listed as cancelled outweighs the rest: D:/Card/a.mp4 has a place of its own in
        // the record, yet keeps its old path because the file is not in the package.
        QTest::newRow("cancelled copies, one of them moved")
            << "meta_path = D:/Shoot/a.mp4,D:/Card/a.mp4,D:/Shoot/b.mp4\nmeta_path_simp = D:/Shoot,D:/Card\n"
               "[meta_files]\npath_1 = D:/Card/a.mp4\nplace_1 = 2/a.mp4\n"
               "[cancelled_media]\n1 = D:/Shoot/b.mp4\n2 = D:/Card/a.mp4\n"
            << R"(["D:/Shoot/a.mp4","D:/Card/a.mp4","D:/Shoot/b.mp4"])"
            << R"(["{media}/a.mp4","D:/Card/a.mp4","D:/Shoot/b.mp4"])";
    }
    void packed_files_one_by_one()
    {
        QFETCH(QString, record);
        QFETCH(QString, text);
        QFETCH(QString, want);
        const std::string r = record.toStdString();
        // The position of the first section header in the record, or its full length when there is
        // none. What comes before belongs to the paths section and is joined to the three editor
        // lines; the rest follows as sections of its own.
        const std::size_t sections = std::min(r.find('['), r.size());
        make_package("[paths]\ndraft_path = D:/Edit/Drafts\ncache_path = D:/Edit/Cache\nequip_path = D:/Edit/Res\n" +
                     r.substr(0, sections) + "\n" + r.substr(sections));
        write_file(pkg_.draft / "draft_content.json", text.toStdString());
        clip::PathManager store(env_->workdir, env_->desktop.string());
        clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());
        // The rows are built before init has made this machine's folders, so they hold
        // placeholders that are filled in here.
        want.replace("{media}", QString::fromStdString(media_dir() + "/Trip"))
            .replace("{root}", QString::fromStdString(env_->draft_root.string()))
            .replace("{cache}", QString::fromStdString(env_->cache.string()));
        QCOMPARE(QString::fromStdString(read_file(pkg_.draft / "draft_content.json")), want);
    }

    // A hostile package of single letters: the import's output grows by at
    // most one new path per match (sequential passes grew it exponentially).
    void rewrite_json_output_is_bounded()
    {
        make_package("[paths]\ndraft_path = a,b,c,d,e,f\ncache_path = a\nequip_path = b\nmeta_path = \n"
                     "meta_path_simp = c\n\n");
        std::string content;
        for (int i = 0; i < 500; ++i) content += "{\"p\":\"a/b/c/d\",\"q\":\"a,b,c,d,e,f/x\",\"r\":\"dab\"},";
        content = "[" + content + "{}]";
        write_file(pkg_.draft / "draft_content.json", content);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());

        const std::string out = read_file(pkg_.draft / "draft_content.json");
        std::size_t longest = (env_->cache / "metas/Trip").string().size();
        // The longest new path that any match can insert, so the limit below holds whichever key a
        // letter matches.
        for (const auto& f : {env_->draft_root, env_->cache, env_->resources}) longest = std::max(longest, f.string().size());
        std::size_t letters = 0;
        for (char c : content) letters += c >= 'a' && c <= 'f';
        QVERIFY(out.size() <= content.size() + letters * (longest + 1));
        const std::string media = (env_->cache / "metas/Trip").string();
        // a, b and c are replaced by the Cache, the resources and the media folder. d stays,
        // because the Draft path a,b,c,d,e,f is read as one folder with commas in its name and not
        // as six.
        QVERIFY(out.find("\"p\":\"" + env_->cache.string() + "/" + env_->resources.string() + "/" + media + "/d\"") !=
                std::string::npos);
        // The same entry seen from the other side: the whole text with its commas matches as one
        // path and becomes the Draft root.
        QVERIFY(out.find("\"q\":\"" + env_->draft_root.string() + "/x\"") != std::string::npos);
    }

    // The files are read and written in parts of 1 MiB; whatever a part
    // boundary cuts (a CR LF, a character, a path, an escape), the result is
    // the whole-text rewrite of the text with its line breaks as line feeds.
    void rewrite_json_in_parts_data()
    {
        QTest::addColumn<QByteArray>("cut");  // the text that the first part boundary cuts
        QTest::addColumn<int>("after");       // bytes of it before the boundary
        // The CR is the last byte of the first part and its LF the first of the next, so the pair
        // can be recognised only across the boundary.
        QTest::newRow("CR LF") << QByteArray("\r\n") << 1;
        // The character takes three bytes in UTF-8, two before the boundary and one after. A check
        // of each part alone would call the text invalid.
        QTest::newRow("a character") << QByteArray("片") << 2;
        // The first nine bytes are D:/Shoot/, which already matches the shorter entry. The longer
        // one must still win once the rest has been read.
        QTest::newRow("a path") << QByteArray("D:/Shoot/Day2") << 9;
        QTest::newRow("a path's end") << QByteArray("D:/Shoot/Day2") << 12;
        QTest::newRow("an escape") << QByteArray("\\u0044:/Edit") << 3;
        // The boundary separates the two characters of an escaped backslash, which have to be read
        // as one separator of the path.
        QTest::newRow("an escaped backslash") << QByteArray("F:\\\\Footage") << 3;
        // No line feed follows this CR, so it has to be kept, which cannot be decided before the
        // next part is there.
        QTest::newRow("a lone CR") << QByteArray("\r,") << 1;
    }
    void rewrite_json_in_parts()
    {
        QFETCH(QByteArray, cut);
        QFETCH(int, after);
        // A package of an older version, which names no media file: folder keys.
        make_package("[paths]\ndraft_path = D:/Edit/Drafts,E:/Drafts\ncache_path = D:/Edit/Cache\n"
                     "equip_path = D:/Edit/Res\nmeta_path_simp = D:/Shoot,D:/Shoot/Day2,F:\\Footage\n\n");
        std::string text;
        // The text grows to at least 2.5 MiB, enough for two part boundaries and a shorter last
        // part.
        for (int i = 0; text.size() < (std::size_t(5) << 19); ++i) {
            text += "{\"a\":\"D:/Shoot/Day2/" + std::to_string(i) + ".mp4\",\"b\":\"F:\\\\Footage\\\\片段" +
                    std::string(std::size_t(i % 7), ' ') + "\",\r\n\"c\":\"\\u0044:/Edit/Res/x\",\"d\":\"D:/Shoot\"}\r,";
        }
        const std::size_t boundary = std::size_t(1) << 20;
        // Looks for the last occurrence that starts no later than the wanted place, then moves it
        // there with spaces in front. With after = 9 the wanted start is 1048567; an occurrence
        // found at 1048500 needs 67 spaces.
        const std::size_t at = text.rfind(cut.toStdString(), boundary - std::size_t(after));
        QVERIFY(at != std::string::npos);
        text = std::string(boundary - std::size_t(after) - at, ' ') + text;
        // Proves that the boundary really cuts the intended text; otherwise the row could pass
        // without testing its case.
        QCOMPARE(text.substr(boundary - std::size_t(after), std::size_t(cut.size())), cut.toStdString());
        write_file(pkg_.draft / "draft_content.json", text);

        clip::PathManager store(env_->workdir, env_->desktop.string());
        clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());

        std::string lf;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
        // The keys that the config above should lead to, with this machine's folders as new
        // values, so that the whole-text rewrite can serve as the reference.
        const Keys keys{{{"D:/Edit/Drafts", "E:/Drafts"}, env_->draft_root.string()},
                        {{"D:/Edit/Cache"}, env_->cache.string()},
                        {{"D:/Edit/Res"}, env_->resources.string()},
                        {{"D:/Shoot", "D:/Shoot/Day2", "F:\\Footage"}, media_dir() + "/Trip"}};
        const std::string want = clip::transfer::rewrite_text(lf, keys);
        // Without this check the comparison below would also hold if neither way of rewriting
        // replaced anything.
        QVERIFY(want != lf);
        QVERIFY(read_file(pkg_.draft / "draft_content.json") == want);
    }

    void rewrite_json_relative_draft_path()
    {
        // The parent of the absolute path holds config.ini, even for "." style input.
        make_package(package_config());
        clip::PathManager store(env_->workdir, env_->desktop.string());
        // The current folder belongs to the whole process. It is put back before the first check
        // that could end the test, and the catch makes sure an exception does not skip that;
        // cleanup then removes the folder that was current.
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QString::fromStdString(pkg_.root.string())));
        bool ok = true;
        try {
            // A relative path with a trailing slash: its plain parent would be Trip itself, not
            // the folder above that holds config.ini.
            clip::transfer::rewrite_json(store, "Trip/", media_dir());
        } catch (...) {
            ok = false;
        }
        QDir::setCurrent(old);
        QVERIFY(ok);
        QVERIFY(read_file(pkg_.draft / "draft_agency_config.json").find(env_->resources.string()) !=
                std::string::npos);
    }

    void rewrite_json_bad_config_data()
    {
        QTest::addColumn<QByteArray>("config");  // empty: no config.ini
        QTest::addColumn<QString>("named");   // what the error must name
        QTest::newRow("no config.ini") << QByteArray() << "config.ini";
        QTest::newRow("no paths section") << QByteArray("[pack_setting]\nis_only = False\n") << "paths";
        const std::string full = package_config();
        // One row per required entry. Each takes the complete config and leaves out the line that
        // starts with that key, so that a single entry is missing. The test for the space and
        // equals sign keeps meta_path apart from meta_path_simp.
        for (const char* key : {"draft_path", "cache_path", "equip_path", "meta_path_simp"}) {
            std::string text;
            std::istringstream lines(full);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(std::string(key) + " =", 0) != 0) text += line + "\n";
            QTest::newRow((std::string("missing ") + key).c_str()) << QByteArray::fromStdString(text) << key;
        }
        QTest::newRow("not UTF-8") << QByteArray("[paths]\ndraft_path = D:/\xff\n") << "config.ini";
    }
    void rewrite_json_bad_config()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, named);
        // Writes the draft files without a config.ini; the row's own config, if it has one, is
        // added next.
        make_package("");
        if (!config.isEmpty()) write_file(pkg_.config, config.toStdString());
        clip::PathManager store(env_->workdir, env_->desktop.string());
        try {
            clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());
            QFAIL("rewrite_json accepted a broken package");
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // The message has to name what is wrong as well as the full path of the config.ini it
            // was found in.
            QVERIFY2(what.find(named.toStdString()) != std::string::npos, what.c_str());
            QVERIFY2(what.find(pkg_.config.string()) != std::string::npos, what.c_str());
        }
        // A bad config must be noticed before any of the draft's files is written.
        expect_unchanged();
    }

    void rewrite_json_bad_file_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("missing");  // else: not UTF-8
        for (int i = 0; i < 3; ++i) {
            QTest::newRow((std::string("missing ") + kFiles[i]).c_str()) << i << true;
            QTest::newRow((std::string("not UTF-8 ") + kFiles[i]).c_str()) << i << false;
        }
    }
    void rewrite_json_bad_file()
    {
        QFETCH(int, which);
        QFETCH(bool, missing);
        make_package(package_config());
        const fs::path bad = pkg_.draft / kFiles[which];
        std::string bad_bytes;
        if (missing) {
            fs::remove(bad);
        } else {
            // The byte 0xc3 opens a character of two bytes, but 0x28 cannot be the second one, so
            // this is not UTF-8 although the JSON around it is complete.
            bad_bytes = "{\"p\":\"D:/Shoot/\xc3\x28.mp4\"}";
            write_file(bad, bad_bytes);
        }
        clip::PathManager store(env_->workdir, env_->desktop.string());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir()));
        try {
            // The second call must fail in the same way, since the first has changed nothing. It
            // is made to read the file name from the error, which the macro above does not hand
            // out.
            clip::transfer::rewrite_json(store, pkg_.draft.string(), media_dir());
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), bad.string());
        }
        for (int i = 0; i < 3; ++i) {
            const fs::path f = pkg_.draft / kFiles[i];
            if (i == which) {
                // A missing file must not be created by the failed import, and a damaged one keeps
                // its damaged bytes.
                QCOMPARE(fs::exists(f), !missing);
                if (!missing) QCOMPARE(read_file(f), bad_bytes);
            } else {
                // The two sound files are compared as well, whichever place the bad one has. A
                // rewrite that finished one file before looking at the next would fail in some of
                // the rows.
                const std::string& want = i == 0 ? pkg_.agency : i == 1 ? pkg_.content : pkg_.meta;
                QCOMPARE(read_file(f), want);
            }
        }
    }
};

// Starts the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRewrite)
#include "tst_rewrite.moc"
