/*
 * Qt Test cases that pack drafts into folders or zip archives with pack_drafts, then read the
 * result back from disk and compare names, bytes, config.ini text and what a FakeReporter
 * recorded. A packing case builds a Fixture in its own numbered folder, writes drafts and media
 * there, runs the pack and checks both the export folder and the returned result. Slots ending in
 * _data supply the rows for the slot of the same name. Reporter subclasses steer a run from inside
 * its progress calls: they cancel, ask for a stop, delete a file or watch the export folder. Three
 * cases call plan_meta, media_folder_of and package_folder_path directly, without a fixture.
 */
#include "host/pathmanager.h"
#include "core/timestamp.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/package.h"
#include "transfer/verify.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clip::transfer::PackOptions;
using clip::transfer::pack_drafts;
using testutil::read_file;
using testutil::tree_of;
using testutil::write_file;

namespace {

// Sorted because directory_iterator promises no order. The sort is by bytes, so expected lists put
// "Trip" before "checksums.size" and a Chinese name after the ASCII ones. A folder that does not
// exist gives an empty list, so an empty result alone does not prove that the folder is there.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the text of a draft_meta_info.json whose first draft_materials element lists the given
// paths in order, repeats included. The second element holds an entry without file_Path, so a
// reader that demanded the key there would fail on ordinary drafts. An empty `paths` gives an
// empty value array, which is still well formed.
std::string meta_json(const std::vector<std::string>& paths)
{
    std::string v;
    for (const auto& p : paths) {
        std::string escaped;
        // Backslashes are the one character escaped, which is enough for Windows paths: C:\a
        // becomes C:\\a in the JSON. A path with a double quote or a control character would
        // produce broken JSON, so the cases must not pass one.
        for (char c : p) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        v += std::string(v.empty() ? "" : ",") + R"({"file_Path":")" + escaped + R"(","id":"x"})";
    }
    return R"({"draft_materials":[{"type":0,"value":[)" + v + R"(]},{"type":1,"value":[{"no_path":1}]}]})";
}

// Value of a key in [paths] of a config.ini text.
std::string paths_value(const std::string& ini, const std::string& key)
{
    // The leading newline and the " = " right after the key make the match exact: looking for
    // meta_path does not stop at meta_path_simp. The section is not checked, so the first line
    // with this key anywhere in the text wins, and a key on the very first line would not be
    // found.
    auto start = ini.find("\n" + key + " = ");
    if (start == std::string::npos) return "<missing>";
    // Skips the newline, the key and the three characters of " = ": for meta_path that is 9 + 4 =
    // 13. If no newline follows the value, the count passed to substr is huge and gets clamped to
    // the end of the text.
    start += key.size() + 4;
    return ini.substr(start, ini.find('\n', start) - start);
}

// Unpacks with Python's zipfile, so the archive is read by an implementation other than the one
// that wrote it. testzip reads every entry and checks its CRC before anything is extracted. The
// QVERIFY macros return from this helper alone: after a failure here the calling test goes on, and
// its own comparisons then run against an incomplete folder.
void unzip_to(const std::string& archive, const fs::path& out)
{
    QProcess p;
    p.start("python3", {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])",
                        QString::fromStdString(archive), QString::fromStdString(out.string())});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

// Entries anywhere below `dir` that carry one of our temporary names.
std::vector<std::string> temps_under(const fs::path& dir)
{
    // Recursive, so a temporary left deep inside a package is found as well as one beside it. The
    // iterator throws if `dir` does not exist, so callers pass a folder the fixture has made.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".cliptessa-")) found.push_back(e.path().string());
    return found;
}

// Cancels every copy or archive whose first reported file starts with `prefix`.
struct CancelFrom : FakeReporter {
    // Matched against the start of the reported path, so the path of a draft folder covers all
    // files below it, while a full file path picks out that file. An empty prefix would match
    // every report.
    std::string prefix;
    explicit CancelFrom(std::string p) : prefix(std::move(p)) {}
    // The base class is called first so that the report is handled as in an ordinary run;
    // returning false is what tells the running operation to cancel.
    bool progress(const clip::CopyProgress& p) override
    {
        FakeReporter::progress(p);
        return !p.current.starts_with(prefix);
    }
};

}  // namespace

// All cases share one temporary folder that lives as long as the test object. Package names carry
// a stamp that is only as fine as one second, so two quick cases exporting to the same place could
// meet each other's packages; the numbered folder per fixture prevents that.
class TestPackage : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Raised before use, so the first fixture works in folder "1". It also grows for each data
    // row, because Qt Test runs the slot anew per row and the slot asks for a new fixture.
    int case_ = 0;

    // A fresh host environment with a store over its config.ini and a media folder.
    struct Fixture {
        testutil::HostEnv env;
        // Built in the constructor body rather than in the initializer list, since config.ini must
        // have been written before the store is opened over it. The pack updates that same file
        // through the store, which is why cases read env.workdir/config.ini after a run.
        std::unique_ptr<clip::PathManager> store;
        // The media folder has a Chinese name, so non-ASCII paths pass through every case that
        // uses it. It is not created here: it comes into being with the first file written below
        // it, whereas the export folder exists from the start.
        fs::path media, out;
        explicit Fixture(const fs::path& base) : env(base)
        {
            env.write_config();
            store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
            media = env.base / "素材";
            out = env.base / "out";
            fs::create_directories(out);
        }
        // Returns the absolute path as text, the form in which a draft's meta file lists its
        // media. `rel` may name subfolders, as in "x/a.mp4"; write_file is relied on to create
        // them.
        std::string file(const std::string& rel, const std::string& content)
        {
            write_file(media / rel, content);
            return (media / rel).string();
        }
        // Sets just the export folder and the drafts. Everything else keeps the defaults of
        // PackOptions, so a case that wants an archive, an index-only package or a callback
        // changes the returned copy.
        PackOptions options(clip::DraftGroup group) const
        {
            PackOptions o;
            o.export_dir = out.string();
            o.group = std::move(group);
            return o;
        }
    };
    // The Fixture is constructed directly in the caller's variable, so nothing is copied or moved
    // on return, which matters because it owns the store through a unique_ptr.
    Fixture fixture() { return Fixture(fs::path(tmp_.path().toStdString()) / std::to_string(++case_)); }

private slots:
    // Qt Test runs this slot before the others and gives up on the whole class if it fails, so no
    // case works with a temporary folder that could not be made.
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    void package_layout()
    {
        Fixture f = fixture();
        std::string a = f.file("a.mp4", "video-a");
        std::string b = f.file("第二天/b 2.png", "image-b");
        // This path is listed in the draft but no file is written for it, which makes it the
        // missing medium of the run. It stands between two files that exist, so the check of
        // meta_path also shows that leaving it out keeps the order of the others.
        std::string gone = (f.media / "gone.mp4").string();
        fs::path draft = f.env.make_draft("旅行", R"({"materials":{}})", meta_json({a, gone, b}));
        write_file(draft / "textReading" / "t.json", "{}");

        FakeReporter rep;
        PackOptions o = f.options({draft.string()});
        int saved = 0;
        // Runs inside the pack and fixes its place in the sequence: after the first status has
        // been reported and before any other. If the comparison fails, the macro returns from the
        // lambda before the counter is raised, so the later check for exactly one call fails too.
        o.save_settings = [&] {
            QCOMPARE(rep.statuses, std::vector<std::string>{"正在打包..."});
            ++saved;
        };
        auto made = pack_drafts(*f.store, o, rep);
        QCOMPARE(saved, 1);
        QCOMPARE(made.paths.size(), std::size_t(1));
        // The export path is escaped because it is matched literally, while the stamp is matched
        // by its shape, since the second in which the run starts is not known in advance.
        QVERIFY(QRegularExpression("^" + QRegularExpression::escape(QString::fromStdString(f.out.string())) +
                                   "/旅行-收集的草稿-\\d\\d\\.\\d\\d\\.\\d\\d-\\d\\d-\\d\\d$")
                    .match(QString::fromStdString(made.paths[0]))
                    .hasMatch());
        fs::path pkg = made.paths[0];
        QCOMPARE(names_in(pkg), (std::vector<std::string>{"checksums.size", "checksums.xxh128", "config.ini", "meta", "旅行"}));
        QCOMPARE(tree_of(pkg / "旅行"), tree_of(draft));
        QCOMPARE(names_in(pkg / "meta"), (std::vector<std::string>{"a.mp4", "b 2.png"}));
        QCOMPARE(read_file(pkg / "meta" / "b 2.png"), std::string("image-b"));

        // The copy holds the old machine's folders and this draft's media lists.
        std::string ini = read_file(pkg / "config.ini");
        QCOMPARE(paths_value(ini, "draft_path"), f.env.draft_root.string());
        // `gone` is absent from the list, and the folders in meta_path_simp follow the order of
        // the files they belong to.
        QCOMPARE(paths_value(ini, "meta_path"), a + "," + b);
        QCOMPARE(paths_value(ini, "meta_path_simp"), f.media.string() + "," + (f.media / "第二天").string());
        // The settings file as it was, plus the media that were left out.
        QCOMPARE(ini, read_file(f.env.workdir / "config.ini") + "[missing_media]\n1 = " + gone + "\n\n");
        QCOMPARE(f.store->list(clip::kMediaFiles), (std::vector<std::string>{a, b}));

        QCOMPARE(rep.statuses, (std::vector<std::string>{"正在打包...", "草稿打包完毕！"}));
        // The missing file is named once, at the end.
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.boxes[0].title, std::string(clip::kSkippedTitle));
        QVERIFY(rep.boxes[0].text.find(gone) != std::string::npos);
        QCOMPARE(made.skipped.size(), std::size_t(1));
        QCOMPARE(made.skipped[0].path, gone);
        QVERIFY(rep.opened.empty());
        QVERIFY(rep.conflicts.empty());
    }

    void index_only_and_no_media_data()
    {
        QTest::addColumn<bool>("only_index");
        QTest::addColumn<bool>("media_exists");
        QTest::addColumn<bool>("bom");
        // The file list is recorded in config.ini even though the files stay behind, so an
        // index-only package still says where the media were.
        QTest::newRow("仅导出索引") << true << true << false;
        QTest::newRow("no existing media") << false << false << false;
        // The draft's meta file then begins with the three bytes EF BB BF, which a strict JSON
        // parser rejects. The row expects the same lists as the first one, so the mark has to be
        // skipped before parsing.
        QTest::newRow("byte-order mark before the index") << true << true << true;
    }
    void index_only_and_no_media()
    {
        QFETCH(bool, only_index);
        QFETCH(bool, media_exists);
        QFETCH(bool, bom);
        Fixture f = fixture();
        std::string a = (f.media / "a.mp4").string(), b = (f.media / "b.mp4").string();
        if (media_exists) f.file("a.mp4", "a"), f.file("b.mp4", "b");
        // The third path has Windows form and names no file on this machine in any row, so it must
        // be absent from meta_path even when a.mp4 and b.mp4 exist.
        fs::path draft = f.env.make_draft("Trip", "{}", (bom ? "\xEF\xBB\xBF" : "") + meta_json({a, b, "C:\\素材\\c.mp4"}));

        FakeReporter rep;
        PackOptions o = f.options({draft.string()});
        o.only_index = only_index;
        auto made = pack_drafts(*f.store, o, rep);
        // No "meta" in the list: the folder is not created when there is nothing to put in it, be
        // it because of only_index or because no listed file exists.
        QCOMPARE(names_in(made.paths.at(0)), (std::vector<std::string>{"Trip", "checksums.size", "checksums.xxh128", "config.ini"}));
        std::string ini = read_file(fs::path(made.paths[0]) / "config.ini");
        QCOMPARE(paths_value(ini, "meta_path"), media_exists ? a + "," + b : std::string());
        // Both files lie in the same folder, and that folder is recorded once, not once per file.
        QCOMPARE(paths_value(ini, "meta_path_simp"), media_exists ? f.media.string() : std::string());
    }

    void group_of_drafts_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folders") << false;
        QTest::newRow("archives") << true;
    }
    void group_of_drafts()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        // Deliberately not in alphabetical order: the results are compared by index, so a run that
        // sorted its drafts would be caught.
        const std::vector<std::string> names = {"c", "a", "b"};
        clip::DraftGroup group;
        for (const auto& n : names) {
            // Each draft's file is called clip.mp4, with different content. Every package has a
            // meta folder of its own, so none of them is moved aside to a numbered folder, and
            // content from the wrong draft would show.
            std::string m = f.file(n + "/clip.mp4", "media of " + n);
            group.push_back(f.env.make_draft(n, "{\"n\":\"" + n + "\"}", meta_json({m})).string());
        }
        FakeReporter rep;
        PackOptions o = f.options(group);
        o.zip = zip;
        o.open_after = true;
        auto made = pack_drafts(*f.store, o, rep);

        QCOMPARE(made.paths.size(), names.size());
        // One entry per draft, and each is the export folder, not the package inside it.
        QCOMPARE(rep.opened, std::vector<std::string>(3, f.out.string()));
        std::vector<std::string> expected = {"正在打包..."};
        for (std::size_t i = 0; i < names.size(); ++i) {
            QVERIFY(QString::fromStdString(fs::path(made.paths[i]).filename().string())
                        .startsWith(QString::fromStdString(names[i] + "-收集的草稿-")));
            fs::path pkg = made.paths[i];
            if (zip) {
                QVERIFY(made.paths[i].ends_with(".zip"));
                // An archive adds two statuses per draft, one before and one after it is written,
                // while the opening and closing statuses appear once for the whole group. With
                // three drafts that makes 1 + 3 * 2 + 1 = 8 for archives and 2 for folders.
                expected.push_back("正在压缩单文件...");
                expected.push_back("草稿文件创建成功！");
                pkg = f.env.base / ("unz-" + names[i]);
                unzip_to(made.paths[i], pkg);
                // Cutting the four characters of ".zip" gives the name the folder form would have
                // had.
                QVERIFY(!fs::exists(made.paths[i].substr(0, made.paths[i].size() - 4)));  // the folder is gone
            }
            QCOMPARE(tree_of(pkg / names[i]), tree_of(group[i]));
            QCOMPARE(read_file(pkg / "meta" / "clip.mp4"), "media of " + names[i]);
            // The lists belong to one draft at a time: the package of "a" must not carry the paths
            // gathered for "c", which was packed just before it from the same store.
            QCOMPARE(paths_value(read_file(pkg / "config.ini"), "meta_path"), (f.media / names[i] / "clip.mp4").string());
        }
        expected.push_back("草稿打包完毕！");
        QCOMPARE(rep.statuses, expected);
        QCOMPARE(names_in(f.out).size(), names.size());  // nothing else in the export folder
    }

    void same_name_media_kept_apart()
    {
        Fixture f = fixture();
        std::string a = f.file("x/a.mp4", "first");
        std::string a2 = f.file("y/a.mp4", "second");
        std::string a3 = f.file("z/A.MP4", "third");  // the same name on a Windows disk
        std::string two = f.file("w/2", "a file named 2");
        fs::path draft = f.env.make_draft("Trip", "{}", meta_json({a, a2, a, a3, two}));
        FakeReporter rep;
        // Any question would be answered with a cancel and recorded, so an unwanted conflict shows
        // both in rep.conflicts and in the closing status.
        rep.fallback = {clip::ConflictAnswer::Cancel, false};
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);

        // A path listed twice is copied once; nothing asks.
        QVERIFY(rep.conflicts.empty());
        const fs::path pkg = made.paths.at(0);
        // The first a.mp4 keeps the plain name. The second would go to folder 2, but a file called
        // 2 is packed at the top level, so it goes to 3. A.MP4 equals a.mp4 without case, both at
        // the top and in folder 3, so it lands in 4. The file "2" comes last in the list, hence
        // the numbers can be given only once all names are known.
        QCOMPARE(tree_of(pkg / "meta"), (std::map<std::string, std::string>{{"a.mp4", "first"},
                                                                             {"2", "a file named 2"},
                                                                             {"3", "<dir>"},
                                                                             {"3/a.mp4", "second"},
                                                                             {"4", "<dir>"},
                                                                             {"4/A.MP4", "third"}}));
        // Only the files away from meta/<name> are recorded, in a section of their own.
        const std::string ini = read_file(pkg / "config.ini");
        QVERIFY(ini.ends_with("[meta_files]\npath_1 = " + a2 + "\nplace_1 = 3/a.mp4\npath_2 = " + a3 +
                              "\nplace_2 = 4/A.MP4\n\n"));
        // Unlike the copies in meta, this list keeps the repeated path, just as the draft lists
        // it.
        QCOMPARE(paths_value(ini, "meta_path"), a + "," + a2 + "," + a + "," + a3 + "," + two);
        // The working config.ini does not keep the section.
        QVERIFY(read_file(f.env.workdir / "config.ini").find("meta_files") == std::string::npos);
        QCOMPARE(f.store->list(clip::kMediaFiles), (std::vector<std::string>{a, a2, a, a3, two}));
        QCOMPARE(rep.last_status(), std::string("草稿打包完毕！"));
    }

    // Each row pairs the listed paths with the places expected below meta. The result has one
    // place per distinct path, in the order of first appearance, so it can be shorter than the
    // input.
    void plan_meta_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("places");
        QTest::newRow("distinct names") << QStringList{"/a/x.mp4", "D:\\b\\y.mp4"} << QStringList{"x.mp4", "y.mp4"};
        QTest::newRow("repeat kept once") << QStringList{"/a/x.mp4", "/a/x.mp4"} << QStringList{"x.mp4"};
        // A numbered folder is shared as long as the names in it differ: x and y from /b both fit
        // in folder 2, and the third x opens folder 3.
        QTest::newRow("two names share a folder")
            << QStringList{"/a/x", "/a/y", "/b/x", "/b/y", "/c/x"} << QStringList{"x", "y", "2/x", "2/y", "3/x"};
        // The files named 2 and 3 occupy those names at the top level, so the second x gets folder
        // 4, although both files come after it in the list.
        QTest::newRow("folder names skip file names")
            << QStringList{"/a/x", "/b/x", "/a/2", "/a/3"} << QStringList{"x", "4/x", "2", "3"};
        // What Windows, a zip or a settings file would change travels under a
        // name they keep; meeting a name of that form, it is one name.
        QTest::newRow("names that do not travel")
            << QStringList{"/a/10:30.mp4", "/b/x.mp4 ", "/c/ y", "/d/a\\b", "/e/nul.txt", "/f/z.", "/g/x.mp4_"}
            << QStringList{"10_30.mp4", "x.mp4_", "_y", "a_b", "_nul.txt", "z_", "2/x.mp4_"};
        // A medium that happens to look like one of the pack's temporaries gets an underscore in
        // front, so the copy no longer starts with the prefix by which temporaries are recognised.
        QTest::newRow("our temporary name")
            << QStringList{"/a/.cliptessa-99999-0badc0de-00000000deadbeef.part"}
            << QStringList{"_.cliptessa-99999-0badc0de-00000000deadbeef.part"};
        QTest::newRow("backslash of a windows path separates")
            << QStringList{"D:\\a\\b.mp4"} << QStringList{"b.mp4"};
        // NTFS and exFAT compare names without case beyond ASCII too, and
        // after the Mac's decomposed form is composed.
        QTest::newRow("case twins beyond ascii")
            << QStringList{"/a/Ä.mp4", "/b/ä.mp4", "/c/Σ.mp4", "/d/σ.mp4", "/e/ς.mp4"}
            << QStringList{"Ä.mp4", "2/ä.mp4", "Σ.mp4", "2/σ.mp4", "3/ς.mp4"};
        // U+00E4 and a followed by U+0308 are different bytes for the same letter. The third name
        // differs in case as well and still counts as the same one, which takes composing and case
        // folding together. The places keep the original bytes of each name.
        QTest::newRow("composed and decomposed")
            << QStringList{"/a/\u00e4.mp4", "/b/a\u0308.mp4", "/c/A\u0308.MP4"}
            << QStringList{"\u00e4.mp4", "2/a\u0308.mp4", "3/A\u0308.MP4"};
        QTest::newRow("chinese names stay apart")
            << QStringList{"/a/草稿.mp4", "/b/草.mp4"} << QStringList{"草稿.mp4", "草.mp4"};
    }
    void plan_meta()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, places);
        std::vector<std::string> in;
        for (const auto& file : files) in.push_back(file.toStdString());
        QStringList got;
        for (const auto& p : clip::transfer::plan_meta(in)) got << QString::fromStdString(p.relative);
        QCOMPARE(got, places);
    }

    void name_of_a_package_entry_is_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("meta") << "meta";
        QTest::newRow("config.ini") << "config.ini";
        // The package has a "meta" of its own, and on a disk that ignores case a draft folder META
        // would be that same folder.
        QTest::newRow("META") << "META";
    }
    void name_of_a_package_entry_is_refused()
    {
        QFETCH(QString, name);
        Fixture f = fixture();
        fs::path fine = f.env.make_draft("fine");
        fs::path bad = f.env.make_draft(name.toStdString());
        FakeReporter rep;
        // The good draft comes first on purpose: the export folder must still be empty afterwards,
        // so the names of the whole group have to be checked before the first draft is packed.
        PackOptions o = f.options({fine.string(), bad.string()});
        bool saved = false;
        o.save_settings = [&] { saved = true; };
        try {
            pack_drafts(*f.store, o, rep);
            QFAIL("the draft was packed");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), name.toStdString());
            QVERIFY2(e.cause().find(name.toStdString()) != std::string::npos, e.cause().c_str());
        }
        QVERIFY(names_in(f.out).empty());
        // The refusal comes before the settings are saved and before the first status, so a
        // refused run leaves no trace in either.
        QVERIFY(!saved);
        QVERIFY(rep.statuses.empty());
    }

    // Names inside the draft that Windows would refuse or change are refused
    // at the pack, naming them, before anything is written; links (left out
    // anyway) are not looked at.
    void names_inside_that_cannot_travel_data()
    {
        // The columns are QByteArray rather than QString because one row holds bytes that are not
        // valid UTF-8, and those would not survive the way through a QString and back.
        QTest::addColumn<QByteArray>("draft");  // the draft's name
        QTest::addColumn<QByteArray>("entry");  // a file below the draft; "/" at the end: a folder
        QTest::addColumn<QByteArray>("named");  // below the draft, what the refusal names; empty: none
        QTest::newRow("device name") << QByteArray("Trip") << QByteArray("aux.txt") << QByteArray("aux.txt");
        QTest::newRow("colon deeper down") << QByteArray("Trip") << QByteArray("Resources/a:b.txt") << QByteArray("Resources/a:b.txt");
        QTest::newRow("trailing dot") << QByteArray("Trip") << QByteArray("notes.") << QByteArray("notes.");
        // The folder carries the trailing blank, not the file in it, so the refusal must name the
        // folder "clips " and not clips /x.txt.
        QTest::newRow("trailing blank on a folder") << QByteArray("Trip") << QByteArray("clips /x.txt") << QByteArray("clips ");
        QTest::newRow("not utf-8") << QByteArray("Trip") << QByteArray("Resources/obb\x95\x9d.txt") << QByteArray("Resources/obb\x95\x9d.txt");
        QTest::newRow("ordinary names") << QByteArray("Trip") << QByteArray("Resources/备注 1.txt") << QByteArray("");
        // The dot in the last column stands for the draft folder itself: the test turns it into
        // the draft's name and expects the reported file to be the folder's own path.
        QTest::newRow("the draft's own name") << QByteArray("Trip.") << QByteArray("a.txt") << QByteArray(".");
    }
    void names_inside_that_cannot_travel()
    {
        QFETCH(QByteArray, draft);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, named);
        Fixture f = fixture();
        fs::path fine = f.env.make_draft("fine");
        fs::path d = f.env.make_draft(draft.toStdString());
        write_file(d / entry.toStdString(), "x");
        // "con" would be refused as a device name if it were an ordinary file, so the row with
        // ordinary names passes only when links are skipped before names are checked.
        fs::create_symlink(d / "draft_content.json", d / "con");  // a link: left out, never checked
        FakeReporter rep;
        PackOptions o = f.options({fine.string(), d.string()});
        bool saved = false;
        o.save_settings = [&] { saved = true; };
        try {
            pack_drafts(*f.store, o, rep);
            // Reached when nothing was refused, which is right just for the row that names
            // nothing. The return skips the checks below, since that run did write packages.
            QVERIFY(named.isEmpty());
            return;
        } catch (const clip::OperationError& e) {
            QVERIFY2(!named.isEmpty(), e.cause().c_str());
            QCOMPARE(e.draft(), draft.toStdString());
            const std::string bad = named == "." ? draft.toStdString() : named.toStdString();
            // The cause quotes the path relative to the draft, for example “Resources/a:b.txt”,
            // while file() gives the full path.
            QVERIFY2(e.cause().find("“" + bad + "”") != std::string::npos, e.cause().c_str());
            QCOMPARE(e.file(), named == "." ? d.string() : (d / bad).string());
        }
        QVERIFY(names_in(f.out).empty());
        QVERIFY(!saved);
        QVERIFY(rep.statuses.empty());
    }

    // Both runs share one store and therefore one working config.ini, in which each run's lists
    // replace the other's. Each package must nevertheless hold the lists of its own draft, so its
    // config.ini cannot simply be a copy of whatever the shared file holds at the end.
    void two_runs_at_once_keep_their_own_lists()
    {
        Fixture f = fixture();
        std::string ma = f.file("a/clip-a.mp4", "a"), mb = f.file("b/clip-b.mp4", "b");
        fs::path da = f.env.make_draft("A", "{}", meta_json({ma})), db = f.env.make_draft("B", "{}", meta_json({mb}));
        // Some weight in each draft, so that its copy takes a while after the scan.
        for (int i = 0; i < 200; ++i) {
            write_file(da / "textReading" / (std::to_string(i) + ".wav"), std::string(1024, 'a'));
            write_file(db / "textReading" / (std::to_string(i) + ".wav"), std::string(1024, 'b'));
        }
        // Repeated because the overlap of the two threads differs from round to round; a single
        // pass could succeed by luck of timing.
        for (int round = 0; round < 15; ++round) {
            std::vector<std::string> made_a, made_b;
            FakeReporter ra, rb;
            // The threads only pack and store their paths. The comparisons wait until after both
            // joins, so they run on the test's own thread and read values that are no longer being
            // written. An exception leaving either lambda would end the whole program.
            std::thread ta([&] { made_a = pack_drafts(*f.store, f.options({da.string()}), ra).paths; });
            std::thread tb([&] { made_b = pack_drafts(*f.store, f.options({db.string()}), rb).paths; });
            ta.join();
            tb.join();
            QCOMPARE(paths_value(read_file(fs::path(made_a.at(0)) / "config.ini"), "meta_path"), ma);
            QCOMPARE(paths_value(read_file(fs::path(made_b.at(0)) / "config.ini"), "meta_path"), mb);
            QCOMPARE(paths_value(read_file(fs::path(made_a.at(0)) / "config.ini"), "meta_path_simp"),
                     (f.media / "a").string());
            // Several rounds can fall into the same second. Without the removal the next run could
            // find a package of its own name and ask about a merge.
            fs::remove_all(made_a[0]);
            fs::remove_all(made_b[0]);
        }
    }

    // The package of the same second that exists already receives the new
    // package, built aside, by renames after the questions; a cancel leaves it
    // as it was, no temporary behind, and counts as nothing made.
    void same_second_package_is_merged_not_nested_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("merged") << false;
        QTest::newRow("cancelled") << true;
    }
    void same_second_package_is_merged_not_nested()
    {
        QFETCH(bool, cancel);
        Fixture f = fixture();
        fs::path draft = f.env.make_draft("Trip", "{\"v\":2}");
        // An earlier package of this draft for each second the run may start in.
        std::time_t now = std::time(nullptr);
        // Covers now, now + 1 and now + 2, because the run takes its stamp a little later than
        // this loop. The folder names come from package_folder_path, so they match what the pack
        // will choose.
        for (std::time_t t = now; t < now + 3; ++t)
            write_file(fs::path(clip::transfer::package_folder_path(f.out.string(), "Trip", clip::time_stamp(t))) /
                           "Trip" / "draft_content.json",
                       "{\"v\":1}");
        FakeReporter rep;
        // Without cancel the reporter's default answer is used, and the checks below expect that
        // answer to let the merge happen.
        if (cancel) rep.fallback = {clip::ConflictAnswer::Cancel, false};
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        QCOMPARE(made.paths.size(), std::size_t(cancel ? 0 : 1));
        QCOMPARE(made.cancelled, cancel);
        QVERIFY(!rep.conflicts.empty());
        // Which of the three prepared folders was met depends on the second the run started in, so
        // the package is found from the target of the question instead of being computed again.
        const fs::path pkg = fs::path(rep.conflicts.front().target).parent_path();
        if (!cancel) QCOMPARE(made.paths.at(0), pkg.string());
        // This is where the draft would land if the folder were copied into the existing one
        // instead of being merged with it.
        QVERIFY(!fs::exists(pkg / "Trip" / "Trip"));
        // The version number inside the file tells whose content is there: 1 was written by the
        // loop above, 2 by the draft being packed.
        QCOMPARE(read_file(pkg / "Trip" / "draft_content.json"), std::string(cancel ? "{\"v\":1}" : "{\"v\":2}"));
        if (!cancel) QVERIFY(fs::exists(pkg / "config.ini"));  // new there: moved in without a question
        QCOMPARE(int(rep.conflicts.front().kind), int(clip::ConflictKind::MergeFolder));
        // The question names where the entry came from, not the hidden folder it was built in.
        QCOMPARE(rep.conflicts.front().source, draft.string());
        QCOMPARE(rep.conflicts.front().target, (pkg / "Trip").string());
        QCOMPARE(temps_under(f.out), std::vector<std::string>{});
        QCOMPARE(made.complete(), !cancel);
        if (cancel) QVERIFY(rep.last_status().starts_with("草稿打包未全部完成："));
    }

    // Another draft of the same name (a later Draft root's) packed in the same
    // second, the merge answered "replace": the package the run names as made
    // checks whole, instead of holding the first draft's files beside the
    // second's manifest.
    void package_merged_with_another_draft_checks_whole()
    {
        Fixture f = fixture();
        fs::path draft = f.env.make_draft("Trip", "{\"v\":2}");
        fs::path earlier = f.env.base / "other root" / "Trip";
        write_file(earlier / "draft_content.json", "{\"v\":1}");
        write_file(earlier / "draft_meta_info.json", R"({"draft_materials":[{"value":[]}]})");
        write_file(earlier / "draft_agency_config.json", "{}");
        write_file(earlier / "only in the first.txt", "first");
        FakeReporter first;
        // The first package is made in a folder of its own and then copied under three stamped
        // names, so it is a complete package with its own manifest, unlike a folder put together
        // by hand.
        const fs::path aside = f.env.base / "aside";
        auto o = f.options({earlier.string()});
        o.export_dir = aside.string();
        fs::create_directories(aside);
        const auto packed = pack_drafts(*f.store, o, first);
        QCOMPARE(packed.paths.size(), std::size_t(1));
        // That package under the name of each second the run may start in.
        std::time_t now = std::time(nullptr);
        for (std::time_t t = now; t < now + 3; ++t)
            fs::copy(packed.paths[0], clip::transfer::package_folder_path(f.out.string(), "Trip", clip::time_stamp(t)),
                     fs::copy_options::recursive);
        FakeReporter rep;
        rep.fallback = {clip::ConflictAnswer::Replace, true};
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        QCOMPARE(made.paths.size(), std::size_t(1));
        FakeReporter quiet;
        const clip::transfer::PackageCheck check =
            clip::transfer::verify_package(made.paths[0], (f.env.base / "scratch").string(), quiet);
        QVERIFY(check.has_manifest);
        QEXPECT_FAIL("", "open fault P3 (findings: Found by wt-break): a merged package mixes two drafts", Continue);
        QVERIFY2(check.problems.empty(), check.problems.empty() ? "" : check.problems.front().c_str());
    }

    // Missing media, links inside the draft and media entries that are no file:
    // one warning at the end of the run and one section in the package.
    void everything_left_out_is_named_once()
    {
        Fixture f = fixture();
        const std::string a = f.file("a.mp4", "video-a");
        const std::string gone = (f.media / "gone.mp4").string();
        fs::create_directories(f.media / "folder");
        const std::string folder = (f.media / "folder").string();
        // Three entries of which one is packable: `gone` does not exist and `folder` exists but is
        // a directory. The link added next lies in the draft folder itself and is not listed in
        // the meta file.
        fs::path draft = f.env.make_draft("Trip", "{}", meta_json({a, gone, folder}));
        fs::create_symlink(f.media / "a.mp4", draft / "shortcut.mp4");
        const std::string link = (draft / "shortcut.mp4").string();

        FakeReporter rep;
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.boxes[0].title, std::string(clip::kSkippedTitle));
        for (const auto& named : {gone, folder, link})
            QVERIFY2(rep.boxes[0].text.find(named) != std::string::npos, rep.boxes[0].text.c_str());
        QCOMPARE(made.skipped.size(), std::size_t(3));
        // The order is that of the scan: first the media in the order listed, then the links found
        // inside the draft. The section in config.ini is written in the same order.
        QCOMPARE(int(made.skipped[0].kind), int(clip::SkipKind::MissingMedia));
        QCOMPARE(int(made.skipped[1].kind), int(clip::SkipKind::NotAFile));
        QCOMPARE(int(made.skipped[2].kind), int(clip::SkipKind::Link));
        for (const auto& s : made.skipped) QCOMPARE(s.draft, std::string("Trip"));

        // Numbered keys are the missing media, as older readers know them; the
        // other kinds carry their kind in the key.
        const std::string ini = read_file(fs::path(made.paths.at(0)) / "config.ini");
        // Each kind counts from 1 by itself, hence 1, not_file_1 and link_1 rather than 1, 2 and
        // 3.
        const std::string section = "[missing_media]\n1 = " + gone + "\nnot_file_1 = " + folder + "\nlink_1 = " + link + "\n\n";
        QVERIFY2(ini.ends_with(section), ini.c_str());
        QVERIFY(!fs::exists(fs::path(made.paths.at(0)) / "Trip" / "shortcut.mp4"));
        QCOMPARE(read_file(fs::path(made.paths.at(0)) / "meta" / "a.mp4"), std::string("video-a"));
    }

    // A font inside the editor's folders is not packed: the other machine's
    // folders hold it, or the draft copy does. One that is gone is named all
    // the same, and left out of the package's record, so that the import
    // still finds it where the other machine has it.
    void missing_font_inside_the_editor_is_named()
    {
        Fixture f = fixture();
        // The path is worked out before the draft exists because the content has to name a font
        // inside that very draft; make_draft must put "Trip" below draft_root for it to fit.
        const fs::path draft = f.env.draft_root / "Trip";
        const std::string in_draft = (draft / "fonts" / "gone.ttf").string();
        const std::string in_resources = (f.env.resources / "font" / "gone.ttf").string();
        const std::string present = (f.env.resources / "font" / "sys.ttf").string();
        // The only one of the three fonts that exists. It must appear neither among the skipped
        // entries nor in a meta folder, which shows that the editor's own fonts are passed over
        // quietly when they are there.
        write_file(present, "editor font");
        std::string texts;
        for (const auto& p : {in_draft, in_resources, present})
            texts += std::string(texts.empty() ? "" : ",") + "{\"font_path\":\"" + p + "\"}";
        const std::string content = "{\"materials\":{\"texts\":[" + texts + "]}}";
        f.env.make_draft("Trip", content, meta_json({}));

        FakeReporter rep;
        const auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        QCOMPARE(made.paths.size(), std::size_t(1));
        std::vector<std::string> named;
        for (const auto& s : made.skipped) {
            QCOMPARE(int(s.kind), int(clip::SkipKind::MissingMedia));
            named.push_back(s.path);
        }
        // Order follows the texts in the draft's content. The present font is missing from the
        // list although it was third in line.
        QCOMPARE(named, (std::vector<std::string>{in_draft, in_resources}));
        const std::string ini = read_file(fs::path(made.paths[0]) / "config.ini");
        QVERIFY2(ini.find("gone.ttf") == std::string::npos, ini.c_str());
        QVERIFY(!fs::exists(fs::path(made.paths[0]) / "meta"));
    }

    // A media or font entry that is a link to a file is what the draft shows:
    // packed with that file's bytes under its own name. A link to a folder or
    // to nothing stays out, named as a link.
    void linked_entries_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("archive") << true;
    }
    void linked_entries()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        const std::string real = f.file("cards/C0001.MP4", "real footage");
        const std::string font = f.file("fonts/serif.ttf", "font bytes");
        fs::create_symlink(f.media / "cards/C0001.MP4", f.media / "clip.mp4");
        // The target of a relative link is resolved from the folder that holds the link, here the
        // media folder, not from the folder the program runs in.
        fs::create_symlink("fonts/serif.ttf", f.media / "myfont.ttf");  // a relative link target
        fs::create_directory_symlink(f.media / "cards", f.media / "cardlink");
        fs::create_symlink(f.media / "nowhere.mp4", f.media / "dangling.mp4");
        const std::string clip = (f.media / "clip.mp4").string(), myfont = (f.media / "myfont.ttf").string();
        const std::string folder_link = (f.media / "cardlink").string(), dangling = (f.media / "dangling.mp4").string();
        const std::string content = "{\"materials\":{\"texts\":[{\"font_path\":\"" + myfont + "\"}]}}";
        // The same footage is listed twice, once through the link and once directly. The paths
        // differ, so both are packed, each under its own name.
        fs::path draft = f.env.make_draft("Trip", content, meta_json({clip, folder_link, dangling, real}));
        // A link inside the draft still stays out.
        fs::create_symlink(f.media / "cards/C0001.MP4", draft / "inside.mp4");

        FakeReporter rep;
        PackOptions o = f.options({draft.string()});
        o.zip = zip;
        const clip::RunResult made = pack_drafts(*f.store, o, rep);
        fs::path pkg = made.paths.at(0);
        if (zip) {
            pkg = f.env.base / "unzipped";
            unzip_to(made.paths[0], pkg);
        }
        // The font shares the meta folder with the media. The folder link and the dangling link
        // leave nothing here, not even an empty entry.
        QCOMPARE(tree_of(pkg / "meta"), (std::map<std::string, std::string>{{"clip.mp4", "real footage"},
                                                                             {"C0001.MP4", "real footage"},
                                                                             {"myfont.ttf", "font bytes"}}));
        // A link in the package would lead nowhere on another machine, so the entry has to be a
        // regular file that holds the bytes.
        QVERIFY(!fs::is_symlink(pkg / "meta" / "clip.mp4"));
        // symlink_status looks at the entry itself. A plain exists() would follow a link and
        // report a broken one as absent, which would hide a link that had been copied after all.
        QVERIFY(!fs::exists(fs::symlink_status(pkg / "Trip" / "inside.mp4")));
        const std::string ini = read_file(pkg / "config.ini");
        // The clip is recorded under the path of the link, as the draft refers to it. The font is
        // packed but not listed in meta_path.
        QCOMPARE(paths_value(ini, "meta_path"), clip + "," + real);
        // The numbering runs on from the links among the media to the link inside the draft, so
        // the latter is the third.
        const std::string links = "link_1 = " + folder_link + "\nlink_2 = " + dangling + "\nlink_3 = " +
                                  (draft / "inside.mp4").string() + "\n";
        QVERIFY2(ini.find(links) != std::string::npos, ini.c_str());
        QCOMPARE(made.skipped.size(), std::size_t(3));
        // The package names the link, as the draft does, never where it leads.
        QVERIFY(ini.find(font) == std::string::npos);
        QVERIFY(rep.last_status() == "草稿打包完毕！");
    }

    // A path that is not absolute names no file, whatever the folder the run
    // was started in holds: it is missing, as the pack reports missing media.
    void relative_paths_name_no_file()
    {
        Fixture f = fixture();
        const fs::path cwd = f.env.base / "started-here";
        // The folder holds a file for every relative name the draft uses, so a pack that resolved
        // them against the current folder would find all of them and fail the checks below.
        write_file(cwd / "rel.mp4", "unrelated");
        write_file(cwd / "C:\\素材\\c.mp4", "unrelated too");  // a Windows path is a name here
        write_file(cwd / "serif.ttf", "unrelated font");
        const std::string content = "{\"materials\":{\"texts\":[{\"font_path\":\"serif.ttf\"}]}}";
        fs::path draft = f.env.make_draft("Trip", content, meta_json({"rel.mp4", "./rel.mp4", "C:\\素材\\c.mp4"}));

        const fs::path before = fs::current_path();
        // The current folder belongs to the whole process, so it is put back both after a normal
        // return and on an exception, and before any check that could leave the test early.
        // Otherwise later cases would run from this folder.
        fs::current_path(cwd);
        FakeReporter rep;
        clip::RunResult made;
        try {
            made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        } catch (...) {
            fs::current_path(before);
            throw;
        }
        fs::current_path(before);

        const fs::path pkg = made.paths.at(0);
        QVERIFY(!fs::exists(pkg / "meta"));
        const std::string ini = read_file(pkg / "config.ini");
        QCOMPARE(paths_value(ini, "meta_path"), std::string());
        // The paths are written just as the draft gave them, not made absolute. The font from the
        // draft's content is numbered after the three media. "./rel.mp4" and "rel.mp4" are
        // different texts and are both named.
        QVERIFY2(ini.ends_with("[missing_media]\n1 = rel.mp4\n2 = ./rel.mp4\n3 = C:\\素材\\c.mp4\n4 = serif.ttf\n\n"),
                 ini.c_str());
        QCOMPARE(made.skipped.size(), std::size_t(4));
        for (const auto& s : made.skipped) QCOMPARE(int(s.kind), int(clip::SkipKind::MissingMedia));
    }

    void bad_meta_ends_the_run_data()
    {
        QTest::addColumn<QString>("meta");  // "<none>": no file
        QTest::newRow("missing file") << "<none>";
        QTest::newRow("not JSON") << "{\"draft_materials\": [";
        QTest::newRow("no draft_materials") << "{\"other\":[]}";
        QTest::newRow("empty draft_materials") << "{\"draft_materials\":[]}";
        // The first element counts: a later one with a proper value array does not make up for it.
        QTest::newRow("first without value") << "{\"draft_materials\":[{\"type\":0},{\"value\":[]}]}";
        // The first entry is well formed and the second lacks the key, so the check must reach
        // every entry of the list and not stop after the first.
        QTest::newRow("element without file_Path") << "{\"draft_materials\":[{\"value\":[{\"file_Path\":\"/\"},{\"id\":1}]}]}";
    }
    void bad_meta_ends_the_run()
    {
        QFETCH(QString, meta);
        Fixture f = fixture();
        const std::string gone = (f.media / "gone.mp4").string();
        // This draft packs successfully but leaves one missing file behind, so there is something
        // to report when the next draft ends the run.
        fs::path first = f.env.make_draft("first", "{}", meta_json({gone}));
        fs::path bad = f.env.make_draft("bad");
        fs::path last = f.env.make_draft("last");
        if (meta == "<none>")
            fs::remove(bad / "draft_meta_info.json");
        else
            write_file(bad / "draft_meta_info.json", meta.toStdString());

        FakeReporter rep;
        try {
            // The bad draft stands in the middle: the one before it must have produced its
            // package, and the one after it must not be reached.
            pack_drafts(*f.store, f.options({first.string(), bad.string(), last.string()}), rep);
            QFAIL("the run went on");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("bad"));
            QCOMPARE(e.file(), (bad / "draft_meta_info.json").string());
            QVERIFY(!e.cause().empty());
        }
        // The first package stays; the failing draft's package folder was never begun.
        auto left = names_in(f.out);
        QCOMPARE(left.size(), std::size_t(1));
        QVERIFY(left[0].starts_with("first-"));
        // The opening status is still the last one: a run that ends with an exception reports no
        // closing status.
        QCOMPARE(rep.last_status(), std::string("正在打包..."));
        // The failure does not hide what the drafts before it left out.
        QCOMPARE(rep.boxes.size(), std::size_t(1));
        QCOMPARE(rep.boxes[0].title, std::string(clip::kSkippedTitle));
        QVERIFY2(rep.boxes[0].text.find(gone) != std::string::npos, rep.boxes[0].text.c_str());
    }

    void failed_copy_names_draft_and_cause()
    {
        Fixture f = fixture();
        fs::path draft = f.env.make_draft("Trip");
        // A path below a regular file cannot be created, so this forces a failure on any account,
        // even one that ignores permission bits.
        write_file(f.out / "blocker", "a file where the export folder should be");
        FakeReporter rep;
        PackOptions o = f.options({draft.string()});
        o.export_dir = (f.out / "blocker").string();
        try {
            pack_drafts(*f.store, o, rep);
            QFAIL("no failure");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("Trip"));
            QVERIFY2(e.cause().find("SHFileOperation failed: 0x") != std::string::npos, e.cause().c_str());
        }
    }

    // The archive is written from the sources: it holds what the folder form
    // holds, entry for entry and byte for byte, records the same left-out
    // entries, and nothing but its own temporary file exists while it is written.
    void archive_holds_what_the_folder_holds_data()
    {
        QTest::addColumn<bool>("only_index");
        QTest::newRow("with media") << false;
        QTest::newRow("index only") << true;
    }
    void archive_holds_what_the_folder_holds()
    {
        QFETCH(bool, only_index);
        Fixture f = fixture();
        const std::string a = f.file("x/a.mp4", "first a");
        const std::string a2 = f.file("y/A.MP4", "second a");
        // The question mark is not allowed in Windows names, so the file has to travel under
        // another name. Together with the case twins a.mp4 and A.MP4, this makes both forms go
        // through the renaming and the numbered folders.
        const std::string odd = f.file("z/what?.txt", "a name that does not travel");
        const std::string gone = (f.media / "gone.mp4").string();
        write_file(f.media / "real.mp4", "behind a link");
        fs::create_symlink(f.media / "real.mp4", f.media / "linked.mp4");
        const std::string linked = (f.media / "linked.mp4").string();
        fs::path draft = f.env.make_draft("Trip", R"({"materials":{}})", meta_json({a, a2, odd, gone, linked}));
        write_file(draft / "sub" / "deep" / "t.json", "{}");
        // An empty folder has no file that would bring it along, so the archive needs an entry for
        // the folder itself, or the comparison of the trees fails.
        fs::create_directories(draft / "empty");
        fs::create_symlink(f.media / "real.mp4", draft / "shortcut.mp4");

        FakeReporter folder_rep;
        PackOptions o = f.options({draft.string()});
        o.only_index = only_index;
        const auto folder = pack_drafts(*f.store, o, folder_rep);

        // Looks into the export folder at every archive report and notes any name that contains
        // the package suffix but is neither a temporary nor a .zip, in other words a package
        // folder built on the way. The find keeps repeated reports from adding the same name
        // again.
        struct Watch : FakeReporter {
            fs::path out;
            std::vector<std::string> seen;  // names in the export folder while archiving
            bool progress(const clip::CopyProgress& p) override
            {
                if (p.step == clip::ProgressStep::Archive)
                    for (const auto& n : names_in(out))
                        if (!n.starts_with(".cliptessa-") && !n.ends_with(".zip") && n.find("收集的草稿") != std::string::npos &&
                            std::find(seen.begin(), seen.end(), n) == seen.end())
                            seen.push_back(n);
                return FakeReporter::progress(p);
            }
        } zip_rep;
        // Must be set before the run, because the reporter lists this folder from within its
        // progress calls.
        zip_rep.out = f.out;
        fs::path first = folder.paths.at(0);
        fs::rename(first, f.env.base / "folder-form");  // only the archive's run remains in the export folder
        first = f.env.base / "folder-form";
        o.zip = true;
        // Packs the same options again with `zip` as the only difference, so any deviation between
        // the two results comes from the form of the package.
        const auto zipped = pack_drafts(*f.store, o, zip_rep);
        QVERIFY(zip_rep.seen.empty());
        QCOMPARE(names_in(f.out), std::vector<std::string>{fs::path(zipped.paths.at(0)).filename().string()});
        const fs::path unz = f.env.base / "unzipped";
        unzip_to(zipped.paths.at(0), unz);
        // Takes in the two checksum files as well, so both forms must write the same manifest, not
        // just the same drafts and media.
        QCOMPARE(tree_of(unz), tree_of(first));
        QCOMPARE(read_file(unz / "config.ini"), read_file(first / "config.ini"));
        QCOMPARE(zip_rep.statuses, (std::vector<std::string>{"正在打包...", "正在压缩单文件...", "草稿文件创建成功！", "草稿打包完毕！"}));
        QCOMPARE(zip_rep.conflicts.size(), folder_rep.conflicts.size());
        QCOMPARE(zipped.skipped.size(), folder.skipped.size());
        for (std::size_t i = 0; i < folder.skipped.size(); ++i) {
            QCOMPARE(int(zipped.skipped[i].kind), int(folder.skipped[i].kind));
            QCOMPARE(zipped.skipped[i].path, folder.skipped[i].path);
        }
        QCOMPARE(zip_rep.boxes.size(), folder_rep.boxes.size());
    }

    void cancelled_archive_leaves_nothing()
    {
        Fixture f = fixture();
        clip::DraftGroup group = {f.env.make_draft("one").string(), f.env.make_draft("two").string()};
        // Cancels the archive's progress reports only.
        struct CancelZip : FakeReporter {
            bool progress(const clip::CopyProgress& p) override
            {
                FakeReporter::progress(p);
                // The copy step is let through, so the cancel can come from nothing but the
                // archive's own reports.
                return p.step != clip::ProgressStep::Archive;
            }
        } rep;
        PackOptions o = f.options(group);
        o.zip = true;
        auto made = pack_drafts(*f.store, o, rep);
        QCOMPARE(made.paths.size(), std::size_t(0));
        // No package folder was made on the way, and the archive's temporary file is gone.
        QCOMPARE(names_in(f.out), std::vector<std::string>{});
        QCOMPARE(std::count(rep.statuses.begin(), rep.statuses.end(), "草稿文件创建成功！"), 0);
        // Both drafts are named: a cancelled archive ends the work on that draft, and the run goes
        // on to the next one, which is cancelled in turn.
        QCOMPARE(rep.last_status(), std::string("草稿打包未全部完成：one：压缩已取消，未生成包；two：压缩已取消，未生成包"));
    }

    void cancelled_media_copy_is_named()
    {
        Fixture f = fixture();
        std::string a = f.file("a.mp4", "a"), b = f.file("b.mp4", "b");
        fs::path draft = f.env.make_draft("Trip", "{}", meta_json({a, b}));
        // The media go as one batch: a cancel stops every file not yet copied.
        CancelFrom rep(a);
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        // The run went on: the package is complete but for the cancelled files.
        QCOMPARE(made.paths.size(), std::size_t(1));
        QVERIFY(fs::exists(fs::path(made.paths[0]) / "config.ini"));
        // Neither file may be there, although b.mp4 does not match the prefix. The list is also
        // empty if there is no meta folder at all.
        QCOMPARE(names_in(fs::path(made.paths[0]) / "meta"), std::vector<std::string>{});
        QCOMPARE(rep.last_status(), "草稿打包未全部完成：Trip：已取消 2 个素材文件的复制（a.mp4、b.mp4），包 " + made.paths[0] +
                                        " 不完整");
        // The package counts as made, since it has a path, and yet not as complete. Callers have
        // to look at both.
        QVERIFY(!made.complete());
        QCOMPARE(temps_under(f.out), std::vector<std::string>{});
    }

    // A stop the copy never saw (a system copy that reports no progress, or a
    // stop asked for as the last file ends) still leaves no package.
    void stop_the_copy_never_saw()
    {
        Fixture f = fixture();
        const std::string a = f.file("a.mp4", "a");
        const fs::path draft = f.env.make_draft("Trip", "{}", meta_json({a}));
        struct StopUnseen : FakeReporter {
            // Atomic, so that the flag may be set in progress() and read through stop_requested()
            // from different threads.
            std::atomic<bool> stop{false};
            bool progress(const clip::CopyProgress& p) override
            {
                FakeReporter::progress(p);
                // Triggers on the report of the medium, by which time the draft itself has been
                // copied. `media` must be filled in before the run, or the comparison never
                // matches.
                if (p.step == clip::ProgressStep::Copy && p.current == media) stop = true;
                return true;  // the copy goes on as if it had not seen it
            }
            bool stop_requested() override { return stop; }
            std::string media;
        } rep;
        rep.media = a;
        auto made = pack_drafts(*f.store, f.options({draft.string()}), rep);
        // Makes sure the trigger was reached; without it an empty export folder could have some
        // other cause.
        QVERIFY(rep.stop);
        QCOMPARE(made.paths.size(), std::size_t(0));
        // `interrupted` is how the result tells that a stop was asked for, since no exception is
        // thrown and the list of paths is empty.
        QVERIFY(made.interrupted);
        QCOMPARE(names_in(f.out), std::vector<std::string>{});
    }

    void cancelled_draft_copy_makes_no_package()
    {
        Fixture f = fixture();
        fs::path one = f.env.make_draft("one"), two = f.env.make_draft("two");
        // The prefix covers every file of the first draft and none of the second, so the second
        // shows that the run goes on after a cancelled draft.
        CancelFrom rep(one.string());
        auto made = pack_drafts(*f.store, f.options({one.string(), two.string()}), rep);
        QCOMPARE(made.paths.size(), std::size_t(1));
        QVERIFY(fs::path(made.paths[0]).filename().string().starts_with("two-"));
        // Half a draft never stays: the package folder of "one" is gone, temporary name and all.
        QCOMPARE(names_in(f.out), std::vector<std::string>{fs::path(made.paths[0]).filename().string()});
        // Only the cancelled draft is named; the one that succeeded does not appear in the closing
        // status.
        QCOMPARE(rep.last_status(), std::string("草稿打包未全部完成：one：草稿复制已取消，未生成包"));
    }

    void failure_keeps_the_folder_under_its_temporary_name()
    {
        Fixture f = fixture();
        std::string a = f.file("a.mp4", "a"), b = f.file("b.mp4", "b");
        fs::path draft = f.env.make_draft("Trip", "{}", meta_json({a, b}));
        // b.mp4 vanishes after the scan, while the draft is copied: its copy fails.
        struct Vanish : FakeReporter {
            std::string draft, file;
            bool progress(const clip::CopyProgress& p) override
            {
                // Called for each file of the draft. fs::remove returns false when the file is
                // already gone, so the repeats do no harm. Because b.mp4 still existed during the
                // scan, it is on the list to copy and its absence now is an error, not a skipped
                // entry.
                if (p.current.starts_with(draft)) fs::remove(file);
                return true;
            }
        } rep;
        rep.draft = draft.string();
        rep.file = b;
        try {
            pack_drafts(*f.store, f.options({draft.string()}), rep);
            QFAIL("no failure");
        } catch (const clip::OperationError& e) {
            const auto left = names_in(f.out);
            QCOMPARE(left.size(), std::size_t(1));
            QVERIFY(left[0].starts_with(".cliptessa-"));
            // The cause gives the full path of the kept folder, so the user can find what had been
            // copied up to then.
            QVERIFY2(e.cause().find("未完成的包文件夹保留在 " + (f.out / left[0]).string()) != std::string::npos,
                     e.cause().c_str());
            // The first medium was finished before the second one failed, and it has to remain in
            // the kept folder.
            QCOMPARE(read_file(f.out / left[0] / "meta" / "a.mp4"), std::string("a"));
        }
    }

    void leftovers_of_ended_runs_are_removed()
    {
        Fixture f = fixture();
        // pid 999999999 is above any pid the kernel hands out: that run has ended.
        const fs::path dead = f.out / ".cliptessa-999999999-0123456789abcdef.pack";
        const fs::path dead_zip = f.out / ".cliptessa-999999999-00000000000000ff.zip";
        // Carries the id of this very process, which is running, so it stands for another pack
        // still at work and has to stay.
        const fs::path alive = f.out / (".cliptessa-" + std::to_string(::getpid()) + "-0123456789abcdef.pack");
        // Shares the prefix but has no process id in it, so it is no leftover of a run, and the
        // prefix alone must not be enough to delete it.
        const fs::path mine = f.out / ".cliptessa-notes.txt";
        write_file(dead / "Trip" / "draft_content.json", "{}");
        write_file(dead_zip, "PK");
        write_file(alive / "x", "x");
        write_file(mine, "not ours");
        FakeReporter rep;
        pack_drafts(*f.store, f.options({f.env.make_draft("Trip").string()}), rep);
        QVERIFY(!fs::exists(dead));
        QVERIFY(!fs::exists(dead_zip));
        QVERIFY(fs::exists(alive / "x"));
        QVERIFY(fs::exists(mine));
    }

    void media_folder_of_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folder");
        // For a file directly at a root the separator stays, because "D:" alone means the current
        // folder of that drive and an empty text would lose the root.
        QTest::newRow("drive root") << "D:/a.mp4" << "D:/";
        QTest::newRow("drive root backslash") << "D:\\a.mp4" << "D:\\";
        QTest::newRow("file-system root") << "/a.mp4" << "/";
        QTest::newRow("nested") << "/home/u/素材/a.mp4" << "/home/u/素材";
        QTest::newRow("windows nested") << "C:\\Users\\u\\a.mp4" << "C:\\Users\\u";
        QTest::newRow("mixed separators") << "D:/Shoot\\Day2/a.mp4" << "D:/Shoot\\Day2";
        QTest::newRow("no separator") << "a.mp4" << "";
        // In a path that starts with a single slash, a backslash is an ordinary character of the
        // name. The mixed row above begins with a drive letter, and there both characters
        // separate.
        QTest::newRow("backslash in a posix name") << "/home/u/a\\b.mp4" << "/home/u";
        QTest::newRow("unc") << "\\\\nas\\clips\\a.mp4" << "\\\\nas\\clips";
    }
    void media_folder_of()
    {
        QFETCH(QString, file);
        QFETCH(QString, folder);
        QCOMPARE(QString::fromStdString(clip::transfer::media_folder_of(file.toStdString())), folder);
    }

    // A draft name of 80 Chinese characters (240 bytes) and the package's
    // suffix pass the 255 bytes a name may have: the draft's part of the
    // package's name is shortened, the suffix and the stamp stay, and the
    // draft inside keeps its own name.
    void long_draft_name_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("archive") << true;
    }
    void long_draft_name()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        // Four characters of three bytes each make 12 bytes, and 20 repeats make 240. The suffix
        // and stamp take 17 + 14 = 31 bytes more, so the full name would need 271.
        const std::string name = QString("旅行日记").repeated(20).toStdString();
        QCOMPARE(name.size(), std::size_t(240));
        const std::string a = f.file("a.mp4", "video-a");
        const fs::path draft = f.env.make_draft(name, "{}", meta_json({a}));
        FakeReporter rep;
        PackOptions o = f.options({draft.string()});
        o.zip = zip;
        const clip::RunResult made = pack_drafts(*f.store, o, rep);
        QCOMPARE(rep.last_status(), std::string("草稿打包完毕！"));
        QCOMPARE(made.paths.size(), std::size_t(1));
        const std::string file = fs::path(made.paths[0]).filename().string();
        QCOMPARE(names_in(f.out), std::vector<std::string>{file});  // no work folder beside it
        QVERIFY2(file.size() <= 255, file.c_str());
        const QString shown = QString::fromStdString(file);
        // The name may be cut anywhere between characters, so the pattern accepts whole repeats
        // followed by up to three characters of the next one.
        QVERIFY2(QRegularExpression("^(旅行日记)+(旅行日|旅行|旅)?-收集的草稿-\\d\\d\\.\\d\\d\\.\\d\\d-\\d\\d-\\d\\d" +
                                    QString(zip ? "\\.zip" : "") + "$")
                     .match(shown)
                     .hasMatch(),
                 file.c_str());
        // As long as it may be: one more character would not fit.
        QVERIFY2(file.size() + 3 > (zip ? 255 : 251), file.c_str());
        fs::path pkg = made.paths[0];
        if (zip) {
            pkg = f.env.base / "unzipped";
            unzip_to(made.paths[0], pkg);
        }
        // Inside the package the draft's folder is looked up by the full name, which at 240 bytes
        // fits by itself.
        QCOMPARE(tree_of(pkg / name), tree_of(draft));
        QCOMPARE(read_file(pkg / "meta" / "a.mp4"), std::string("video-a"));
    }

    void package_folder_path()
    {
        QCOMPARE(clip::transfer::package_folder_path("D:/Out", "Trip", "03.05.14-07-09"),
                 std::string("D:/Out/Trip-收集的草稿-03.05.14-07-09"));
        // 251 bytes at most, so that ".zip" fits too; a character is never cut.
        const std::string long_name(300, 'x');
        const std::string path = clip::transfer::package_folder_path("D:/Out", long_name, "03.05.14-07-09");
        // 251 minus the 31 bytes of suffix and stamp leaves 220 for the draft's part. The folder
        // in front does not count, as the limit holds for a single name.
        QCOMPARE(path, "D:/Out/" + std::string(220, 'x') + "-收集的草稿-03.05.14-07-09");
        // 218 bytes are taken by the x's and the next character needs three, which would make 221.
        // It is dropped whole, so the name stays at 218 and the last two bytes go unused.
        QCOMPARE(clip::transfer::package_folder_path("/o", std::string(218, 'x') + "草稿", "03.05.14-07-09"),
                 "/o/" + std::string(218, 'x') + "-收集的草稿-03.05.14-07-09");
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
