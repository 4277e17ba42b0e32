/*
 * Runs the draft import of clip::transfer end to end against folders built for each test, and
 * checks what lands on disk, what the user is asked and told, and what is left after a cancel, a
 * failure or an interrupt. A test builds a package with a manifest, makes a PathManager over the
 * test's own work folder, scripts a FakeReporter, calls import_drafts and compares trees, statuses
 * and results. Reporter subclasses step in at progress reports to cancel, stop or change files in
 * the middle of a run. Setup order matters: the manifest lists the package as it stands, so a file
 * changed later must be listed again, or the lists removed, unless the mismatch is what the test
 * is about.
 */
#include "core/platform.h"
#include "host/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/manifest.h"
#include "transfer/verify.h"
#include "transfer/ziparchive.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using clip::ConflictAnswer;
using clip::ConflictKind;
using testutil::read_file;
using testutil::write_file;

// The data-driven test on config.ini passes this enum through QTest columns, which hold QVariants.
// Without the declaration addColumn and QFETCH do not compile for it.
Q_DECLARE_METATYPE(testutil::NotAFile)

namespace {

// Cancels a copy when its progress names a file below `folder`.
struct CancelsCopyOf : FakeReporter {
    // Compared as a plain string prefix, not by path components: "/in/p/Trip" also matches
    // "/in/p/Trip2/x". The tests pass one package's draft folder, so its media under "/in/p/meta"
    // do not match and only the draft copy is cancelled.
    std::string folder;
    explicit CancelsCopyOf(std::string f) : folder(std::move(f)) {}
    bool progress(const clip::CopyProgress& p) override { return !p.current.starts_with(folder); }
};

// Asks the run to stop at the first progress report, as an interrupt does.
struct StopsAtFirstProgress : FakeReporter {
    // Set once and not cleared, so one object serves one run. A second run with it would be
    // stopped from its start.
    std::atomic<bool> stop{false};
    bool progress(const clip::CopyProgress&) override
    {
        // Set before the refusal is returned: a caller that asks stop_requested() after the false
        // must see a stop of the whole run and not a cancel of one copy. The retry test tells the
        // two apart through the result's interrupted flag.
        stop = true;
        return false;
    }
    bool stop_requested() override { return stop; }
};

// Status expected when a package has no meta folder. It is matched as a whole string by
// has_status, so its text must equal the importer's exactly, punctuation included.
const char* const kNoMeta = "注意，该草稿没有媒体文件！";

// Folder names of `dir` in the order the file system lists them.
std::vector<std::string> listing(const fs::path& dir)
{
    // Left unsorted on purpose of use: the scan test predicts a visit order, and
    // directory_iterator gives no fixed order, so the prediction must come from the same kind of
    // listing. Sorting here would make that test depend on the file system.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> files_in(const fs::path& dir)
{
    // Folders are listed as well as files: a tree with Trip/draft_content.json gives "Trip" and
    // "Trip/draft_content.json". An exact comparison therefore also shows a stray empty folder. A
    // missing `dir` throws, so a call doubles as a check that the folder exists.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    // Sorted so that expected lists can be written out by hand in byte order, whatever order the
    // file system gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// QtTest calls the private slots as tests, except init and cleanup, which run around each test and
// around each row of a data-driven one. A slot named like a test plus "_data" fills that test's
// rows. QVERIFY and QCOMPARE return from the function they stand in when they fail, so global
// state must be put back before a check and not after it.
class TestImporter : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // Rebuilt for each test by init, while tmp_ stays the same folder for the whole run. That is
    // why cleanup has to empty tmp_ by hand.
    std::unique_ptr<testutil::HostEnv> env_;
    fs::path in_;  // where packages are put

    // A package as the pack tab writes it, made on a machine with its folders under D:/Old.
    fs::path make_package(const fs::path& folder, const std::string& name, bool with_meta = true)
    {
        // The three folder settings are the prefixes the import has to map to this machine's
        // folders, and meta_path_simp is the one for media. Both clips sit in D:/Shoot, so a path
        // such as D:/Shoot/a.mp4 must end in the folder named after the draft.
        write_file(folder / "config.ini",
                   "[paths]\ndraft_path = D:/Old/Drafts\ncache_path = D:/Old/Cache\nequip_path = D:/Old/Res\n"
                   "meta_path = D:/Shoot/a.mp4,D:/Shoot/b.jpg\nmeta_path_simp = D:/Shoot\n\n");
        // The returned path is the draft folder inside the package, not the package itself. The
        // import takes such a draft folder and finds config.ini and meta beside it, so the parent
        // of the result is the package.
        const fs::path d = folder / name;
        write_file(d / "draft_content.json",
                   R"({"videos":[{"path":"D:/Shoot/a.mp4"}],"effects":"D:/Old/Res/fx/1","cache":"D:/Old/Cache/x"})");
        // The name is pasted into the JSON unescaped, so it must hold no quote or backslash. The
        // root entry ends in the draft's name to show that the part after the old Draft root
        // survives the rewrite.
        write_file(d / "draft_meta_info.json",
                   R"({"draft_materials":[{"value":[{"file_Path":"D:/Shoot/b.jpg"}]}],"root":"D:/Old/Drafts/)" + name + R"("})");
        write_file(d / "draft_agency_config.json", "{}");
        write_file(d / "textReading" / "v.wav", "wav");
        if (with_meta) {
            // The contents carry the draft's name, so that a test importing two packages can tell
            // whose a.mp4 arrived where, although the file names are equal.
            write_file(folder / "meta" / "a.mp4", "video-" + name);
            write_file(folder / "meta" / "b.jpg", "image-" + name);
        }
        // Must come last, as it records the files that are there now. A test that adds or changes
        // package files afterwards has to call it again or remove the lists, or it meets the
        // manifest check instead of what it is after.
        clip::transfer::write_manifest(folder.string());
        return d;
    }

    std::string media_dir() const { return (env_->cache / "metas").string(); }

    // Defaults shared by the tests: media go to the Cache folder's metas, and save_settings is
    // left unset. Tests override single fields of the returned object when they need another media
    // folder or a callback.
    clip::transfer::ImportOptions options(clip::DraftGroup group, bool only_index = false)
    {
        clip::transfer::ImportOptions o;
        o.media_dir = media_dir();
        o.group = std::move(group);
        o.only_index = only_index;
        return o;
    }

    static bool has_status(FakeReporter& r, const std::string& s)
    {
        // Looks for the whole text anywhere in the run's history, because a notice may be followed
        // by later statuses. Tests on the final message read the last status instead.
        return std::find(r.statuses.begin(), r.statuses.end(), s) != r.statuses.end();
    }

private slots:
    void init()
    {
        QVERIFY(tmp_.isValid());
        env_ = std::make_unique<testutil::HostEnv>(fs::path(tmp_.path().toStdString()) / "local");
        env_->write_config();
        // Created up front because several tests call fs::is_empty or files_in on it after a
        // refused import, and both throw on a folder that does not exist.
        fs::create_directories(env_->cache / "metas");
        in_ = fs::path(tmp_.path().toStdString()) / "in";
        fs::create_directories(in_);
    }
    void cleanup()
    {
        // The environment is dropped while its folders still stand. Then the tree is removed with
        // an error code instead of exceptions, so that a leftover which cannot be deleted does not
        // end the whole test program.
        env_.reset();
        std::error_code ec;
        fs::permissions(tmp_.path().toStdString(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(tmp_.path().toStdString(), ec);
        // tmp_ is shared by all tests, so its folder must exist again for the next init to build
        // in.
        fs::create_directories(tmp_.path().toStdString());
    }

    void scan_walks_top_down_and_reverses()
    {
        // in (draft) / p1 (draft) / deeper / p2 (draft); in / side / s1, s2 (drafts) side by side.
        write_file(in_ / "draft_content.json", "{}");
        // Drafts nested in drafts: the walk must not stop at a folder merely because it is a
        // draft, or p2 would be missed.
        write_file(in_ / "p1" / "draft_content.json", "{}");
        write_file(in_ / "p1" / "deeper" / "p2" / "draft_content.json", "{}");
        write_file(in_ / "side" / "s1" / "draft_content.json", "{}");
        write_file(in_ / "side" / "s2" / "draft_content.json", "{}");
        // Neither a folder called draft_content.json nor a link to a draft counts.
        fs::create_directories(in_ / "odd" / "draft_content.json");
        // If the link were followed, p1 and p2 would turn up a second time under "link" and the
        // result would hold two entries more than expected.
        fs::create_directory_symlink(in_ / "p1", in_ / "link");

        std::vector<std::string> visited;  // the expected visit order
        const std::string root = in_.string();
        visited.push_back(root);
        // Only the order of siblings is taken from the file system; parent before child is fixed
        // here. The names "odd" and "link" are listed too but match neither branch, so the
        // expected order leaves them out.
        for (const auto& top : listing(in_)) {
            if (top == "p1") {
                visited.push_back(root + "/p1");
                visited.push_back(root + "/p1/deeper/p2");
            } else if (top == "side") {
                for (const auto& s : listing(in_ / "side")) visited.push_back(root + "/side/" + s);
            }
        }
        // The scan returns the visit order reversed. If p1 is listed before side and s1 before s2,
        // the visit is in, p1, p2, s1, s2, and the result s2, s1, p2, p1, in: a nested draft comes
        // before the draft around it.
        const clip::DraftGroup want(visited.rbegin(), visited.rend());
        QCOMPARE(clip::transfer::scan_for_drafts(root, {}), want);
        // A trailing separator on the chosen folder does not double the separator.
        const auto slashed = clip::transfer::scan_for_drafts(root + "/", {});
        // Compared first because a failed check returns here, which keeps back() and front() from
        // being called on an empty group.
        QCOMPARE(slashed.size(), want.size());
        // Only the root's own entry keeps the separator as given. The entries below it must be the
        // same strings as in the scan without the separator.
        QCOMPARE(slashed.back(), root + "/");
        QCOMPARE(slashed.front(), want.front());
    }

    void scan_leaves_out_draft_roots_only()
    {
        // The Draft root itself is left out; the drafts inside it are found.
        write_file(env_->draft_root / "draft_content.json", "{}");
        // Gives two drafts, the root itself and A in it, which the two checks below count.
        env_->make_draft("A");
        const std::string root = env_->draft_root.string();
        // The second argument lists folders that are not offered themselves. It does not cut off
        // the walk: with the root listed, one of the two drafts remains, and with an unrelated
        // folder listed both do.
        QCOMPARE(clip::transfer::scan_for_drafts(root, {root}), clip::DraftGroup{root + "/A"});
        QCOMPARE(clip::transfer::scan_for_drafts(root, {"/elsewhere"}).size(), std::size_t(2));
    }

    void scan_finds_nothing()
    {
        // Four ways to find nothing: no path, a path that does not exist, an empty folder and a
        // plain file. Each must give an empty group and not an exception.
        QVERIFY(clip::transfer::scan_for_drafts("", {}).empty());
        QVERIFY(clip::transfer::scan_for_drafts((in_ / "missing").string(), {}).empty());
        QVERIFY(clip::transfer::scan_for_drafts(in_.string(), {}).empty());
        // A file named like a draft file's folder is no folder to walk.
        write_file(in_ / "plain", "x");
        QVERIFY(clip::transfer::scan_for_drafts((in_ / "plain").string(), {}).empty());
    }

    void scan_passes_over_unreadable_folders()
    {
        // The superuser can read a folder whatever its mode, so "locked" would be walked and the
        // test would fail for a reason that has nothing to do with the scan.
        if (::geteuid() == 0) QSKIP("permissions do not bind root");
        write_file(in_ / "open" / "draft_content.json", "{}");
        write_file(in_ / "locked" / "inner" / "draft_content.json", "{}");
        fs::permissions(in_ / "locked", fs::perms::none);
        const auto group = clip::transfer::scan_for_drafts(in_.string(), {});
        // Put back before the comparison: a failing QCOMPARE returns at once, and cleanup adds
        // rights to the top folder alone, so a locked subfolder could not be emptied and would
        // disturb the tests that follow.
        fs::permissions(in_ / "locked", fs::perms::owner_all);
        QCOMPARE(group, clip::DraftGroup{in_.string() + "/open"});
    }

    void import_places_draft_and_media()
    {
        const fs::path d1 = make_package(in_ / "p1", "Trip");
        // One level deeper than the first package, to show that a package's place does not matter
        // and that only the draft folder's own name decides the target.
        const fs::path d2 = make_package(in_ / "p2" / "deep", "Walk");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        int saved = 0;
        auto o = options({d1.string(), d2.string()});
        o.save_settings = [&] {
            // A failing QVERIFY returns from the lambda only. The count then stays at 0, and the
            // comparison after the import fails as well and ends the test.
            QVERIFY(r.statuses.empty());  // the settings are saved before anything is shown
            ++saved;
        };
        const auto imported = clip::transfer::import_drafts(store, o, r);

        const std::string root = env_->draft_root.string();
        QCOMPARE(saved, 1);
        // The result lists the places in the Draft root in the order of the group, not the package
        // paths that were passed in.
        QCOMPARE(imported.paths, (std::vector<std::string>{root + "/Trip", root + "/Walk"}));
        QCOMPARE(r.statuses.front(), std::string("正在导入..."));
        QCOMPARE(r.statuses.back(), std::string("导入完成！"));
        QVERIFY(r.boxes.empty());
        QVERIFY(r.conflicts.empty());

        const fs::path media = env_->cache / "metas";
        for (const std::string name : {"Trip", "Walk"}) {
            const fs::path d = env_->draft_root / name;
            // The prefixes are mapped one by one: D:/Shoot/a.mp4 becomes {media}/Trip/a.mp4,
            // D:/Old/Res/fx/1 becomes {resources}/fx/1 and D:/Old/Cache/x becomes {cache}/x.
            // Comparing the whole text also shows that nothing else in the JSON was touched or
            // reformatted.
            QCOMPARE(read_file(d / "draft_content.json"),
                     R"({"videos":[{"path":")" + media.string() + "/" + name + R"(/a.mp4"}],"effects":")" +
                         env_->resources.string() + R"(/fx/1","cache":")" + env_->cache.string() + R"(/x"})");
            // The second JSON file takes the same mapping, plus the Draft root: D:/Old/Drafts/Trip
            // becomes {draft root}/Trip.
            QCOMPARE(read_file(d / "draft_meta_info.json"),
                     R"({"draft_materials":[{"value":[{"file_Path":")" + media.string() + "/" + name +
                         R"(/b.jpg"}]}],"root":")" + root + "/" + name + R"("})");
            QCOMPARE(read_file(d / "textReading" / "v.wav"), std::string("wav"));
            QCOMPARE(files_in(media / name), (std::vector<std::string>{"a.mp4", "b.jpg"}));
            QCOMPARE(read_file(media / name / "a.mp4"), "video-" + name);
        }
        // The media reach their place by way of the name "meta" and then take the draft's name, so
        // that a folder still called meta would mean an unfinished move.
        QVERIFY(!fs::exists(media / "meta"));
        // The package keeps its meta and its draft as they were.
        QVERIFY(fs::exists(in_ / "p1" / "meta" / "a.mp4"));
        // The rewrite must happen on the copy. Were the package's own JSON rewritten, a second
        // import into other folders would find no old prefix left to map.
        QCOMPARE(read_file(d1 / "draft_content.json"),
                 std::string(R"({"videos":[{"path":"D:/Shoot/a.mp4"}],"effects":"D:/Old/Res/fx/1","cache":"D:/Old/Cache/x"})"));
        // The store was saved before the import.
        QVERIFY(read_file(env_->workdir / "config.ini").find("meta_path_simp") != std::string::npos);
    }

    void import_replaces_media_of_the_same_name()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path media = env_->cache / "metas";
        // Put in a subfolder so that the exact listing below fails if either the file or its
        // folder "old" outlives the replacement.
        write_file(media / "Trip" / "old" / "stale.mp4", "old");
        // A "meta" folder already in the media folder goes along with the new files.
        write_file(media / "meta" / "extra.txt", "extra");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        // With no scripted answers the reporter says Replace to what it is asked, which lets both
        // questions of this import through.
        FakeReporter r;
        clip::transfer::import_drafts(store, options({d.string()}), r);
        QCOMPARE(files_in(media / "Trip"), (std::vector<std::string>{"a.mp4", "b.jpg", "extra.txt"}));
        QVERIFY(!fs::exists(media / "meta"));
        // The merge into the existing meta was asked, then whether to replace the old media folder.
        QCOMPARE(r.conflicts.size(), std::size_t(2));
        QCOMPARE(r.conflicts[0].kind, ConflictKind::MergeFolder);
        QCOMPARE(r.conflicts[1].kind, ConflictKind::ReplaceFolder);
        // The folder asked about is the one under the draft's name. The order of the two questions
        // is part of the check, since other tests script their answers by position.
        QCOMPARE(r.conflicts[1].target, (media / "Trip").string());
    }

    // Another import of the same package takes "{media}/Trip" while this one
    // flushes its media: the error names that folder, not our temporary one,
    // and leaves the other run's folder and nothing of this draft.
    void media_name_taken_meanwhile_is_named()
    {
        // The clash is staged from inside the run: "{media}/Trip" does not exist when the import
        // starts, so no question is asked about it, and it appears only when the media are about
        // to be made durable.
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path final_media = env_->cache / "metas" / "Trip";
        clip::platform::set_durable_observer([&](clip::platform::DurableStep step, const std::string& path,
                                                 const std::string&) {
            // Only flushes of paths with ".meta" in them count, which singles out the temporary
            // media folder. The write may run for several such flushes; it puts the same bytes in
            // the same file, so repeating it changes nothing.
            if (step == clip::platform::DurableStep::Flush && path.find(".meta") != std::string::npos)
                write_file(final_media / "other.mp4", "the other run's");
            return 0;
        });
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        // Stays empty if the import does not throw, so the comparison after the run also catches
        // an import that wrongly succeeds.
        std::string file;
        try {
            clip::transfer::import_drafts(store, options({d.string()}), r);
        } catch (const clip::OperationError& e) {
            file = e.file();
        }
        // The observer is global and its lambda holds references to locals of this test. It is
        // taken off before the checks, because a failing check returns and a later test's flush
        // would then call into dead variables.
        clip::platform::set_durable_observer({});
        QVERIFY2(file == final_media.string(), file.c_str());
        // The exact listing shows two things: the other run's file was not removed while tidying
        // up, and none of this package's clips were mixed in with it.
        QCOMPARE(files_in(final_media), std::vector<std::string>{"other.mp4"});
        QVERIFY(!fs::exists(env_->draft_root / "Trip"));
    }

    void import_into_an_existing_draft_merges()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        write_file(env_->draft_root / "Trip" / "draft_content.json", "old");
        // A file the package does not have. It tells a merge, which keeps it, from a replacement
        // of the whole draft folder, which would lose it.
        write_file(env_->draft_root / "Trip" / "mine.txt", "mine");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;  // answers Replace: merge, replace files
        const auto imported = clip::transfer::import_drafts(store, options({d.string()}), r);
        const fs::path target = env_->draft_root / "Trip";
        QCOMPARE(imported.paths, std::vector<std::string>{target.string()});
        // Copying the package's folder into the existing one instead of onto it would give
        // Trip/Trip.
        QVERIFY(!fs::exists(target / "Trip"));
        // The merged-in files are the rewritten ones.
        QVERIFY(read_file(target / "draft_content.json").find(media_dir() + "/Trip/a.mp4") != std::string::npos);
        QCOMPARE(read_file(target / "mine.txt"), std::string("mine"));
        QVERIFY(!r.conflicts.empty());
        // The existing draft is asked about before the files in it are. Tests that script answers
        // rely on this being the first question of the import.
        QCOMPARE(r.conflicts[0].kind, ConflictKind::MergeFolder);
        QCOMPARE(r.conflicts[0].target, target.string());
    }

    // The copy for a merge goes aside first: cancelled in its middle, it
    // leaves the existing draft as it was and no temporary behind.
    void cancelled_merge_copy_leaves_the_existing_draft()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        write_file(env_->draft_root / "Trip" / "draft_content.json", "old");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        // The merge question itself gets the default yes. The cancel comes afterwards, from a
        // progress report of the copy, which is a different path from answering Cancel.
        CancelsCopyOf r(d.string());
        const auto imported = clip::transfer::import_drafts(store, options({d.string()}), r);
        QVERIFY(imported.paths.empty());
        // The whole Draft root is listed and not just Trip, since the temporary copy would lie
        // beside the draft under another name.
        QCOMPARE(files_in(env_->draft_root), (std::vector<std::string>{"Trip", "Trip/draft_content.json"}));
        QCOMPARE(read_file(env_->draft_root / "Trip" / "draft_content.json"), std::string("old"));
        // Compared by prefix because more text follows the reason. The draft's name and the reason
        // are what the user needs to find the draft concerned.
        QVERIFY(r.statuses.back().starts_with("导入未全部完成：Trip：草稿合并已取消"));
    }

    void cancelled_draft_copy_leaves_media_alone()
    {
        const fs::path d1 = make_package(in_ / "p1", "Trip");
        const fs::path d2 = make_package(in_ / "p2", "Walk");
        write_file(env_->draft_root / "Trip" / "draft_content.json", "old");
        const fs::path media = env_->cache / "metas";
        write_file(media / "Trip" / "keep.mp4", "keep");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        // Goes to the first question, the merge into the existing Trip. Walk has nothing in its
        // way and asks nothing, so its import does not depend on the default answer.
        r.answers.push_back({ConflictAnswer::Cancel, false});
        const auto imported = clip::transfer::import_drafts(store, options({d1.string(), d2.string()}), r);
        // The run goes on with the next draft.
        QCOMPARE(imported.paths, std::vector<std::string>{(env_->draft_root / "Walk").string()});
        QCOMPARE(read_file(env_->draft_root / "Trip" / "draft_content.json"), std::string("old"));
        // Media belong to the draft that uses them: with the draft cancelled, replacing its media
        // folder would break the old draft that still points there.
        QCOMPARE(files_in(media / "Trip"), std::vector<std::string>{"keep.mp4"});
        QVERIFY(!fs::exists(media / "meta"));
        QCOMPARE(files_in(media / "Walk"), (std::vector<std::string>{"a.mp4", "b.jpg"}));
        // The final status names the cancelled merge instead of claiming success.
        QVERIFY2(r.statuses.back().starts_with("导入未全部完成：Trip：草稿合并已取消"), r.statuses.back().c_str());
        // One draft did arrive, so a filled path list alone does not mean success. A caller has to
        // look at complete().
        QVERIFY(!imported.complete());
    }

    void cancelled_new_draft_copy_leaves_nothing()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path media = env_->cache / "metas";
        clip::PathManager store(env_->workdir, env_->desktop.string());
        // The draft copy's first report names the package's draft folder.
        CancelsCopyOf r(d.string());
        const auto imported = clip::transfer::import_drafts(store, options({d.string()}), r);
        // A cancelled copy is reported through the result and the status, not by an exception,
        // unlike a failure.
        QVERIFY(imported.paths.empty());
        // Nothing under the final name, no temporary name left, no media placed.
        QVERIFY(fs::is_empty(env_->draft_root));
        // The exact emptiness covers the temporary names as well, both here and in the Draft root.
        QVERIFY(fs::is_empty(media));
        QCOMPARE(r.statuses.back(), std::string("导入未全部完成：Trip：草稿复制已取消，未导入，素材未放置"));
    }

    void cancelled_media_copy_keeps_old_media()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path media = env_->cache / "metas";
        write_file(media / "Trip" / "keep.mp4", "keep");
        // An existing "meta" in the media folder is what raises the question that gets cancelled.
        // The Trip folder beside it would raise a second one, which must not be reached.
        write_file(media / "meta" / "x.txt", "x");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        r.answers.push_back({ConflictAnswer::Cancel, false});  // the merge into media/meta
        const auto imported = clip::transfer::import_drafts(store, options({d.string()}), r);
        // One question only: after the cancel the import must not go on to ask about replacing
        // Trip.
        QCOMPARE(r.conflicts.size(), std::size_t(1));
        QCOMPARE(r.conflicts[0].target, (media / "meta").string());
        QCOMPARE(files_in(media / "Trip"), std::vector<std::string>{"keep.mp4"});
        QCOMPARE(files_in(media / "meta"), std::vector<std::string>{"x.txt"});
        // Asked before anything of the draft was written: a cancel leaves no draft either.
        QVERIFY(fs::is_empty(env_->draft_root));
        QVERIFY(imported.paths.empty());
        // Tells a cancel by the user from a draft left out for another reason, for which the path
        // list is empty too.
        QVERIFY(imported.cancelled);
        QCOMPARE(r.statuses.back(),
                 "导入未全部完成：Trip：已取消，未导入，素材文件夹 " + (media / "meta").string() + " 保持原样");
    }

    // The package is input: an import that did not finish leaves it byte for
    // byte as it was, so that importing it again into another media folder
    // links every clip there.
    void retry_after_an_unfinished_import_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("failed") << "failed";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("interrupted") << "interrupted";
    }
    void retry_after_an_unfinished_import()
    {
        // The three rows are the three ways a run can end early: an exception, a refusal at a
        // copy, and a stop of the whole run. The retry that follows is the same for all of them.
        QFETCH(QString, how);
        const fs::path d = make_package(in_ / "p", "Trip");
        // Taken after the manifest was written, so it covers the package in full, and compared
        // both after the unfinished run and after the successful one.
        const auto package = testutil::tree_of(in_ / "p");
        const fs::path first = env_->base / "first", second = env_->base / "second";
        fs::create_directories(second);
        // A file where the media would arrive makes the first import fail.
        if (how == "failed") write_file(first / "meta", "not a folder");
        else fs::create_directories(first);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        auto o = options({d.string()});
        o.media_dir = first.string();
        if (how == "failed") {
            FakeReporter r;
            QVERIFY_THROWS_EXCEPTION(clip::OperationError, clip::transfer::import_drafts(store, o, r));
        } else if (how == "cancelled") {
            // The cancel and interrupt branches differ only in the reporter. Both refuse the first
            // matching progress report, but only StopsAtFirstProgress also answers yes when asked
            // whether a stop was requested.
            CancelsCopyOf r(d.string());
            QVERIFY(!clip::transfer::import_drafts(store, o, r).complete());
        } else {
            StopsAtFirstProgress r;
            QVERIFY(clip::transfer::import_drafts(store, o, r).interrupted);
        }
        QCOMPARE(testutil::tree_of(in_ / "p"), package);

        // The options are used again with nothing but the media folder changed, as when a user
        // picks another folder and presses import once more.
        o.media_dir = second.string();
        FakeReporter r;
        const auto imported = clip::transfer::import_drafts(store, o, r);
        QVERIFY(imported.complete());
        const fs::path draft = env_->draft_root / "Trip";
        // A trace of the first media folder would mean that the first run had already rewritten
        // the draft in the package, and the second could not map those paths any more.
        QCOMPARE(read_file(draft / "draft_content.json").find(first.string()), std::string::npos);
        QVERIFY(read_file(draft / "draft_content.json").find(second.string() + "/Trip/a.mp4") != std::string::npos);
        QVERIFY(read_file(draft / "draft_meta_info.json").find(second.string() + "/Trip/b.jpg") != std::string::npos);
        QCOMPARE(read_file(second / "Trip" / "a.mp4"), std::string("video-Trip"));
        QCOMPARE(testutil::tree_of(in_ / "p"), package);
    }

    // An existing "{media}/{name}" is replaced, merged into, skipped or kept
    // as the user answers; never removed unasked.
    void existing_media_folder_is_asked_data()
    {
        // The enum is passed as int, which QVariant holds without a metatype declaration, and is
        // cast back in the test.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("files");  // in {media}/Trip afterwards
        QTest::addColumn<QString>("a_mp4");       // its a.mp4
        QTest::addColumn<bool>("imported");
        // Replace drops the user's mine.txt, while Merge keeps it. In both the a.mp4 that exists
        // on both sides ends as the package's, because the imported draft points at that name.
        QTest::newRow("replace") << int(ConflictAnswer::Replace) << QStringList{"a.mp4", "b.jpg"} << "video-Trip" << true;
        QTest::newRow("merge") << int(ConflictAnswer::Merge) << QStringList{"a.mp4", "b.jpg", "mine.txt"} << "video-Trip"
                               << true;
        // Skipping the media folder skips the draft: it would use the user's files.
        QTest::newRow("skip") << int(ConflictAnswer::Skip) << QStringList{"a.mp4", "mine.txt"} << "mine" << false;
        // On disk the same as Skip. The difference is in the result, where only this answer sets
        // the cancelled flag.
        QTest::newRow("cancel") << int(ConflictAnswer::Cancel) << QStringList{"a.mp4", "mine.txt"} << "mine" << false;
    }
    void existing_media_folder_is_asked()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, files);
        QFETCH(QString, a_mp4);
        QFETCH(bool, imported);
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path own = env_->cache / "metas" / "Trip";
        write_file(own / "mine.txt", "mine");
        // Has the same name as a clip of the package but other contents, so the file's text shows
        // whose version survived.
        write_file(own / "a.mp4", "mine");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        r.answers.push_back({ConflictAnswer(answer), false});
        const auto result = clip::transfer::import_drafts(store, options({d.string()}), r);

        // at() throws when no question was asked, so the access by index in the next line is
        // within bounds.
        QCOMPARE(r.conflicts.at(0).kind, ConflictKind::ReplaceFolder);
        QCOMPARE(r.conflicts[0].target, own.string());
        std::vector<std::string> want;
        for (const auto& f : files) want.push_back(f.toStdString());
        QCOMPARE(files_in(own), want);
        QCOMPARE(read_file(own / "a.mp4"), a_mp4.toStdString());
        // The draft and its media go together: it is published only in the rows where the
        // package's clips were put in place.
        QCOMPARE(fs::exists(env_->draft_root / "Trip"), imported);
        QCOMPARE(result.paths.size(), std::size_t(imported ? 1 : 0));
        QCOMPARE(result.cancelled, ConflictAnswer(answer) == ConflictAnswer::Cancel);
        QCOMPARE(result.complete(), answer == int(ConflictAnswer::Replace) || answer == int(ConflictAnswer::Merge));
        // An unfinished import has to say which folder stood in the way, so that the user can move
        // it and try again.
        if (!result.complete()) QVERIFY2(r.statuses.back().find(own.string()) != std::string::npos, r.statuses.back().c_str());
        if (ConflictAnswer(answer) == ConflictAnswer::Skip)
            QVERIFY2(r.statuses.back().find("Trip：已跳过，未导入") != std::string::npos, r.statuses.back().c_str());
        // Nothing of ours is left in the media folder.
        for (const auto& f : files_in(env_->cache / "metas")) QVERIFY2(!f.starts_with(".cliptessa-"), f.c_str());
    }

    // An answer for all holds for the rest of the run, across drafts.
    void media_folder_answer_for_all_holds_for_the_run()
    {
        const fs::path d1 = make_package(in_ / "p1", "Trip");
        const fs::path d2 = make_package(in_ / "p2", "Walk");
        const fs::path media = env_->cache / "metas";
        write_file(media / "Trip" / "mine.txt", "mine");
        write_file(media / "Walk" / "mine.txt", "mine");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        // The second member makes the answer hold for all further questions of the kind. Only one
        // answer is scripted: if it were not remembered, Walk would ask again, get the default
        // Replace and be imported.
        r.answers.push_back({ConflictAnswer::Skip, true});
        const auto result = clip::transfer::import_drafts(store, options({d1.string(), d2.string()}), r);
        QCOMPARE(r.conflicts.size(), std::size_t(1));
        QCOMPARE(result.paths.size(), std::size_t(0));
        QVERIFY(fs::is_empty(env_->draft_root));
        QCOMPARE(files_in(media / "Trip"), std::vector<std::string>{"mine.txt"});
        QCOMPARE(files_in(media / "Walk"), std::vector<std::string>{"mine.txt"});
    }

    // A skipped or cancelled merge of an existing draft runs none of the
    // draft's other steps: its media folder stays as it was.
    void skipped_or_cancelled_draft_merge_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("status");
        QTest::newRow("skip") << int(ConflictAnswer::Skip) << "导入未全部完成：Trip：已跳过";
        QTest::newRow("cancel") << int(ConflictAnswer::Cancel) << "导入未全部完成：Trip：草稿合并已取消";
    }
    void skipped_or_cancelled_draft_merge()
    {
        QFETCH(int, answer);
        QFETCH(QString, status);
        const fs::path d = make_package(in_ / "p", "Trip");
        env_->make_draft("Trip", "old");
        const fs::path media = env_->cache / "metas";
        write_file(media / "Trip" / "keep.mp4", "keep");
        // Taken before the PathManager exists, so the comparison at the end spans its work as
        // well. That is why config.ini has to be left out of both trees there.
        const auto before = testutil::tree_of(env_->base);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        r.answers.push_back({ConflictAnswer(answer), false});
        const auto result = clip::transfer::import_drafts(store, options({d.string()}), r);
        // The merge of the draft is the one question. A second would be about the media folder,
        // which must not come up once the draft is skipped or cancelled.
        QCOMPARE(r.conflicts.size(), std::size_t(1));
        QVERIFY(result.paths.empty());
        QCOMPARE(result.cancelled, ConflictAnswer(answer) == ConflictAnswer::Cancel);
        QVERIFY2(r.statuses.back().starts_with(status.toStdString()), r.statuses.back().c_str());
        // Only the store's save touched anything.
        auto after = testutil::tree_of(env_->base);
        // Keys are paths relative to the base folder. The settings file is erased from both sides,
        // so whether it was new or merely changed makes no difference.
        after.erase("work/config.ini");
        auto was = before;
        was.erase("work/config.ini");
        QCOMPARE(after, was);
    }

    // Media that cannot fit stop the draft before any copy starts (a sparse
    // file stands for a clip larger than the disk).
    void media_that_cannot_fit_are_refused_first()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        // The clip added next is in neither list. With the lists gone, the refusal has to come
        // from the check of the free space and not from a mismatch with the manifest.
        fs::remove(in_ / "p" / clip::transfer::kManifestName);
        fs::remove(in_ / "p" / clip::transfer::kSizesName);
        const fs::path huge = in_ / "p" / "meta" / "huge.mov";
        write_file(huge, "");
        std::error_code ec;
        // Larger than the whole disk, so that no change of its free space lets it fit.
        const auto capacity = fs::space(env_->cache, ec).capacity;
        QVERIFY(!ec);
        // On a disk of 100 GiB this asks for a file of 401 GiB. The added 1 GiB keeps the size
        // above zero even if the capacity were reported as 0. Only the length is set, no data is
        // written, so the test itself needs hardly any space.
        fs::resize_file(huge, 4 * capacity + (std::uintmax_t(1) << 30), ec);
        if (ec) QSKIP("this file system makes no sparse file that large");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        try {
            clip::transfer::import_drafts(store, options({d.string()}), r);
            QFAIL("media larger than the disk were copied");
        } catch (const clip::OperationError& e) {
            QVERIFY2(e.cause().find("磁盘空间不足") != std::string::npos, e.cause().c_str());
        }
        // Both target folders being empty could also mean that a copy was started and removed
        // again. No progress call at all shows that the size was checked beforehand.
        QCOMPARE(r.progress_calls, 0);
        QVERIFY(fs::is_empty(env_->draft_root));
        QVERIFY(fs::is_empty(env_->cache / "metas"));
    }

    // A clip the package records as missing keeps its path: the folder
    // rewrite would point it at another folder's clip of the same name.
    void missing_clip_keeps_its_path_data()
    {
        QTest::addColumn<QString>("recorded");  // in [missing_media] (or [cancelled_media])
        QTest::addColumn<QString>("in_json");   // as the draft's JSON holds it
        QTest::addColumn<QString>("section");
        QTest::newRow("missing") << "D:/B/C0001.MP4" << "D:/B/C0001.MP4" << "missing_media";
        // After C++ unescaping, the record holds D:\B\C0001.MP4 and the JSON text holds
        // D:\\B\\C0001.MP4, the same path with its backslashes escaped as JSON requires. The two
        // must be matched by meaning, not by bytes.
        QTest::newRow("missing, Windows form") << "D:\\B\\C0001.MP4" << "D:\\\\B\\\\C0001.MP4" << "missing_media";
        // The record uses backslashes and the draft forward slashes. Both spell one path, so the
        // match has to look past the separator.
        QTest::newRow("missing, written with slashes") << "D:\\B\\C0001.MP4" << "D:/B/C0001.MP4" << "missing_media";
        QTest::newRow("copy cancelled at the pack") << "D:/B/C0001.MP4" << "D:/B/C0001.MP4" << "cancelled_media";
    }
    void missing_clip_keeps_its_path()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, in_json);
        QFETCH(QString, section);
        const fs::path pkg = in_ / "p";
        write_file(pkg / "config.ini",
                   "[paths]\ndraft_path = D:/Old/Drafts\ncache_path = D:/Old/Cache\nequip_path = D:/Old/Res\n"
                   "meta_path_simp = D:/A,D:/B\n\n[" + section.toStdString() + "]\n1 = " + recorded.toStdString() + "\n");
        const std::string gone = in_json.toStdString();
        // Three references: A's C0001.MP4 was packed, B's file of the same name was not, and B's
        // x.mp4 was. So the prefix D:/B must be mapped for one file and left alone for the other.
        write_file(pkg / "Trip" / "draft_content.json",
                   R"({"a":"D:/A/C0001.MP4","b":")" + gone + R"(","x":"D:/B/x.mp4"})");
        write_file(pkg / "Trip" / "draft_meta_info.json",
                   R"({"draft_materials":[{"value":[{"file_Path":")" + gone + R"("}]}]})");
        write_file(pkg / "Trip" / "draft_agency_config.json", "{}");
        // This is the only C0001.MP4 in the package. Mapping D:/B/C0001.MP4 by its folder would
        // make the second clip show A's picture without any error.
        write_file(pkg / "meta" / "C0001.MP4", "A's clip");
        write_file(pkg / "meta" / "x.mp4", "x");
        clip::transfer::write_manifest(pkg.string());
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        const auto result = clip::transfer::import_drafts(store, options({(pkg / "Trip").string()}), r);
        const std::string placed = media_dir() + "/Trip/";
        // The kept path must come out exactly as it went in, separators and escapes included,
        // hence the comparison with the same string that was put in.
        QCOMPARE(read_file(env_->draft_root / "Trip" / "draft_content.json"),
                 R"({"a":")" + placed + R"(C0001.MP4","b":")" + gone + R"(","x":")" + placed + R"(x.mp4"})");
        QCOMPARE(read_file(env_->draft_root / "Trip" / "draft_meta_info.json"),
                 R"({"draft_materials":[{"value":[{"file_Path":")" + gone + R"("}]}]})");
        // Named as missing after the import.
        bool named = false;
        // The report must hold the old path. An entry that names the file under the placed folder
        // is not counted, since it would mean that the path was rewritten after all.
        for (const auto& sk : result.skipped)
            named = named || (sk.kind == clip::SkipKind::DanglingPath && sk.path.find("C0001.MP4") != std::string::npos &&
                              sk.path.find(placed) == std::string::npos);
        QVERIFY(named);
    }

    // The draft takes its name last: a failure or a cancel while its media are
    // placed, or while the draft itself is, leaves nothing of it published,
    // and the media this run placed go again (a replaced folder comes back).
    void draft_is_published_last_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("throws");
        QTest::newRow("media name taken while the media are copied") << "media clash" << true;
        QTest::newRow("draft merge fails after the media were placed") << "draft clash" << true;
        QTest::newRow("draft merge cancelled after the media were placed") << "draft cancel" << false;
        QTest::newRow("draft merge fails after the media were merged") << "media merge" << true;
    }
    void draft_is_published_last()
    {
        QFETCH(QString, how);
        QFETCH(bool, throws);
        const fs::path d = make_package(in_ / "p", "Trip");
        const fs::path media = env_->cache / "metas";
        const fs::path existing = env_->draft_root / "Trip";
        // Three rows need an existing draft and an existing media folder, so that the failure
        // falls in the merge of the draft after the media were placed. The remaining one needs
        // both names free.
        const bool draft_step = how != "media clash";
        if (draft_step) {
            write_file(existing / "draft_content.json", "old");
            write_file(media / "Trip" / "mine.txt", "mine");
        }
        // Each hook runs before the base class does its own work, so a file is changed after the
        // import decided on a step and before it gets the answer. An unset hook leaves the
        // reporter as it is.
        struct Scripted : FakeReporter {
            std::function<void(const clip::CopyProgress&)> on_progress;
            std::function<void(const std::string&)> on_replace_file;
            bool progress(const clip::CopyProgress& p) override
            {
                if (on_progress) on_progress(p);
                return FakeReporter::progress(p);
            }
            clip::ConflictReply ask_conflict(clip::ConflictKind k, const std::string& s, const std::string& t) override
            {
                if (k == ConflictKind::ReplaceFile && on_replace_file) on_replace_file(t);
                return FakeReporter::ask_conflict(k, s, t);
            }
        } r;
        if (how == "media clash") {
            r.on_progress = [&](const clip::CopyProgress& p) {
                // Fires while the package's meta folder is being copied, and once only, as the
                // name exists afterwards. What appears is a plain file, so the media cannot be
                // moved or merged into it.
                if (p.current == (in_ / "p" / "meta").string() && !fs::exists(media / "Trip"))
                    write_file(media / "Trip", "someone else's");
            };
        } else {
            const ConflictAnswer media_answer = how == "media merge" ? ConflictAnswer::Merge : ConflictAnswer::Replace;
            // Used in order: first the merge into the existing draft, then the media folder.
            // Questions beyond the scripted ones get Replace.
            r.answers = {{ConflictAnswer::Merge, false}, {media_answer, false}};  // draft, media folder
            if (how != "draft cancel") {
                // The draft's file turns into a folder under the merge's hands.
                r.on_replace_file = [&](const std::string& t) {
                    // The path was a file when the question was asked. Writing "x" below it makes
                    // it a folder, so the Replace that is answered next cannot be carried out and
                    // the merge fails with the media already in place.
                    fs::remove(t);
                    write_file(fs::path(t) / "x", "x");
                };
            } else {
                r.answers.push_back({ConflictAnswer::Cancel, false});  // the first file of the merge
            }
        }
        clip::PathManager store(env_->workdir, env_->desktop.string());
        clip::RunResult result;
        if (throws) {
            QVERIFY_THROWS_EXCEPTION(clip::OperationError,
                                     clip::transfer::import_drafts(store, options({d.string()}), r));
        } else {
            result = clip::transfer::import_drafts(store, options({d.string()}), r);
            QVERIFY(result.paths.empty());
            // A cancel ends without an exception, so the reason has to be in the last status.
            QVERIFY2(r.last_status().find("草稿合并已取消") != std::string::npos, r.last_status().c_str());
        }
        if (how == "media clash") {
            QVERIFY(fs::is_empty(env_->draft_root));
            QCOMPARE(read_file(media / "Trip"), std::string("someone else's"));
        } else {
            // The user's media folder is back, without what this run brought.
            QCOMPARE(files_in(media / "Trip"), std::vector<std::string>{"mine.txt"});
        }
        // The paths are relative to the media folder, so the prefix test looks at the names
        // directly in it, where a temporary or a set-aside folder of the run would lie.
        for (const auto& f : files_in(media)) QVERIFY2(!f.starts_with(".cliptessa-"), f.c_str());
        for (const auto& f : files_in(env_->draft_root)) QVERIFY2(!f.starts_with(".cliptessa-"), f.c_str());
    }

    // A package that lies in the folder its media would take is refused
    // before anything changes, naming both.
    void package_inside_its_media_folder_is_refused_data()
    {
        // The media of draft Trip would go to {media}/Trip. In the first row that folder is the
        // package itself, in the second the package is two levels inside it; replacing the folder
        // would delete the source of the import.
        QTest::addColumn<QString>("package");  // relative to the media folder
        QTest::newRow("is it") << "Trip";
        QTest::newRow("lies in it") << "Trip/downloads/p";
    }
    void package_inside_its_media_folder_is_refused()
    {
        QFETCH(QString, package);
        const fs::path media = env_->base / "Downloads";
        const fs::path d = make_package(media / package.toStdString(), "Trip");
        // Made before the snapshot, so whatever its constructor does is part of the state
        // compared. The unchanged tree then also means that the import did not save the store
        // before refusing.
        clip::PathManager store(env_->workdir, env_->desktop.string());
        const auto before = testutil::tree_of(env_->base);
        FakeReporter r;
        auto o = options({d.string()});
        o.media_dir = media.string();
        bool saved = false;
        o.save_settings = [&] { saved = true; };
        try {
            clip::transfer::import_drafts(store, o, r);
            QFAIL("the import went ahead");
        } catch (const clip::OperationError& e) {
            const std::string text = e.what();
            QVERIFY2(text.find(d.parent_path().string()) != std::string::npos, text.c_str());
            QVERIFY2(text.find((media / "Trip").string()) != std::string::npos, text.c_str());
        }
        QCOMPARE(testutil::tree_of(env_->base), before);
        // The refusal comes ahead of save_settings too, so a media folder that was turned down is
        // not kept as the user's choice.
        QVERIFY(!saved);
        QVERIFY(r.statuses.empty());
    }

    // A zipped package is the zip file: a media folder under the folder that
    // holds the zip (the Cache folder's metas, the zip in the home folder) is fine.
    void zip_beside_the_media_folder_imports()
    {
        make_package(in_ / "p", "Trip");
        // Lies in the base folder, which also holds the media folder. If the zip's folder were
        // taken for the package, the media folder would seem to be inside the package and the
        // import would be refused.
        const std::string zip = (env_->base / "Trip.zip").string();
        FakeReporter zr;
        QVERIFY(clip::transfer::write_zip((in_ / "p").string(), zip, zr));
        // With the folder gone, the draft and its clips can only come from the archive.
        fs::remove_all(in_ / "p");
        const std::string bytes = read_file(zip);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        const auto imported = clip::transfer::import_drafts(store, options({zip}), r);
        QCOMPARE(imported.paths, std::vector<std::string>{(env_->draft_root / "Trip").string()});
        QVERIFY(imported.complete());
        QCOMPARE(read_file(env_->cache / "metas" / "Trip" / "a.mp4"), std::string("video-Trip"));
        // The archive counts as input like a package folder and must keep its bytes.
        QCOMPARE(read_file(zip), bytes);
    }

    // A zip of the package folder itself (Windows' "send to") imports like the
    // pack's zip; anything beside that folder keeps the archive no package.
    void zip_of_the_package_folder_imports_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::newRow("the folder alone") << false;
        QTest::newRow("a file beside it") << true;
    }
    void zip_of_the_package_folder_imports()
    {
        QFETCH(bool, beside);
        make_package(in_ / "旅行包", "Trip");
        const fs::path zip = in_ / "旅行包.zip";
        std::vector<testutil::RawZipEntry> extra;
        // A single file next to the package folder is enough: the archive's root then holds more
        // than one folder, and which part is the package is no longer clear.
        if (beside) extra.push_back({"desktop.ini", "x", false});
        testutil::zip_folder_itself(in_ / "旅行包", zip, extra);
        fs::remove_all(in_ / "旅行包");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        if (beside) {
            try {
                clip::transfer::import_drafts(store, options({zip.string()}), r);
                QFAIL("an archive with a file beside the package folder was imported");
            } catch (const clip::OperationError& e) {
                // The cause names what the root should hold, which is the same whether the extra
                // file is harmless or not. Nothing is imported from such an archive.
                QCOMPARE(e.cause(), std::string("不是草稿包：根目录应有 config.ini 和一个草稿文件夹"));
            }
            QVERIFY(!fs::exists(env_->draft_root / "Trip"));
            // The rest checks the successful import and applies to the other row.
            return;
        }
        const auto imported = clip::transfer::import_drafts(store, options({zip.string()}), r);
        QCOMPARE(imported.paths, std::vector<std::string>{(env_->draft_root / "Trip").string()});
        QVERIFY(imported.complete());
        QCOMPARE(read_file(env_->cache / "metas" / "Trip" / "a.mp4"), std::string("video-Trip"));
    }

    // A package whose draft an older import rewrote in place is refused with
    // that cause; other damage is still called damage.
    void draft_rewritten_in_the_package_is_named_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("draft JSON rewritten") << "Trip/draft_content.json" << true;
        QTest::newRow("a clip changed") << "meta/a.mp4" << false;
    }
    void draft_rewritten_in_the_package_is_named()
    {
        QFETCH(QString, changed);
        QFETCH(bool, rewritten);
        make_package(in_ / "p", "Trip");
        const fs::path file = in_ / "p" / changed.toStdString();
        std::string text = read_file(file);
        // Turns "video-Trip" into "VIdeo-Trip", so the clip keeps its length and only a check of
        // its contents can notice. For the other row this text is replaced as a whole in the next
        // line.
        text.replace(0, 2, rewritten ? "{\"" : "VI");
        if (rewritten) text = R"({"videos":[{"path":"/earlier/media/Trip/a.mp4"}]})";
        write_file(file, text);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        try {
            clip::transfer::import_drafts(store, options({(in_ / "p" / "Trip").string()}), r);
            QFAIL("a changed package was imported");
        } catch (const clip::OperationError& e) {
            const std::string cause = e.cause();
            // Each cause must appear in its own row and be absent from the other. Telling a user
            // that the package is damaged would send them looking for a bad copy, when an earlier
            // import had changed the draft.
            QCOMPARE(cause.find("早先的一次导入") != std::string::npos, rewritten);
            QCOMPARE(cause.find("已损坏") != std::string::npos, !rewritten);
            QVERIFY2(cause.find(file.string()) != std::string::npos, cause.c_str());
        }
        QVERIFY(fs::is_empty(env_->draft_root));
    }

    // Every file the manifest lists must arrive: one that went from the
    // package while the import ran stops the draft before it is published.
    void every_listed_file_must_arrive()
    {
        const fs::path d = make_package(in_ / "p", "Trip");
        struct RemovesAClip : FakeReporter {
            fs::path draft, clip;
            bool progress(const clip::CopyProgress& p) override
            {
                // The draft is copied before the media, so the clip disappears after the package
                // was first looked at and before its own turn. Later reports call remove again,
                // which does nothing on a missing file.
                if (p.current.starts_with(draft.string())) fs::remove(clip);
                return FakeReporter::progress(p);
            }
        } r;
        r.draft = d;
        r.clip = in_ / "p" / "meta" / "b.jpg";
        clip::PathManager store(env_->workdir, env_->desktop.string());
        try {
            clip::transfer::import_drafts(store, options({d.string()}), r);
            QFAIL("a package that lost a file was imported");
        } catch (const clip::OperationError& e) {
            QVERIFY2(e.cause().find(r.clip.string() + "：没有复制过来") != std::string::npos, e.cause().c_str());
        }
        QVERIFY(fs::is_empty(env_->draft_root));
        QVERIFY(fs::is_empty(env_->cache / "metas"));
    }

    // On a media folder whose file system folds names (NTFS, exFAT), two media
    // names of one folder that it takes for one are a clash: the draft is
    // refused, naming both, before anything is written. Elsewhere both arrive.
    void names_the_target_folds_together_data()
    {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::addColumn<bool>("clash");
        QTest::newRow("ASCII case") << "CLIP.mp4" << "clip.mp4" << true;
        QTest::newRow("case beyond ASCII") << "Ä.mp4" << "ä.mp4" << true;
        // Sigma has two small forms. The last letter of the lower-case name is the final one, so a
        // match needs full case folding; turning both names to lower case letter by letter gives a
        // different last letter.
        QTest::newRow("final sigma") << "ΣΑΣ.mp4" << "σας.mp4" << true;
        // One letter as a single code point against e followed by the combining accent U+0301.
        // Both look the same and differ in bytes.
        QTest::newRow("composed and decomposed") << "é.mp4" << "e\u0301.mp4" << true;
        // The names differ only in case, but the second lies in folder "2", so the target can hold
        // both.
        QTest::newRow("in different folders") << "a.mp4" << "2/A.mp4" << false;
    }
    void names_the_target_folds_together()
    {
        QFETCH(QString, one);
        QFETCH(QString, two);
        QFETCH(bool, clash);
        const fs::path d = make_package(in_ / "p", "Trip");
        write_file(in_ / "p" / "meta" / one.toStdString(), "one");
        // Both names have to exist side by side here, so the test needs a temporary folder on a
        // file system that keeps them apart. The manifest is then written anew to list them.
        write_file(in_ / "p" / "meta" / two.toStdString(), "two");
        clip::transfer::write_manifest((in_ / "p").string());
        for (const bool folds : {false, true}) {
            clip::PathManager store(env_->workdir, env_->desktop.string());
            FakeReporter r;
            auto o = options({d.string()});
            // Tells the import how the target treats names, so the behaviour of NTFS can be tested
            // without such a disk.
            o.target_folds_names = folds;
            o.media_dir = (env_->base / (folds ? "ntfs" : "ext4")).string();
            fs::create_directories(o.media_dir);
            // Removes what the first pass imported. Otherwise the second pass would ask to merge,
            // and the Draft root would not be empty after a refusal.
            fs::remove_all(env_->draft_root / "Trip");
            if (!folds || !clash) {
                const auto imported = clip::transfer::import_drafts(store, o, r);
                QVERIFY(imported.complete());
                QCOMPARE(read_file(fs::path(o.media_dir) / "Trip" / two.toStdString()), std::string("two"));
                continue;
            }
            try {
                clip::transfer::import_drafts(store, o, r);
                QFAIL("names the target takes for one were imported");
            } catch (const clip::OperationError& e) {
                // Both full paths are wanted, because the user has to rename one of the two and
                // must see which files are meant.
                for (const QString& n : {one, two})
                    QVERIFY2(e.cause().find((in_ / "p" / "meta" / n.toStdString()).string()) != std::string::npos,
                             e.cause().c_str());
            }
            QVERIFY(fs::is_empty(env_->draft_root));
            QVERIFY(fs::is_empty(o.media_dir));
        }
    }

    // A package re-zipped on a Mac holds its names decomposed (NFD): they are
    // matched to the manifest by their NFC form, and the media arrive under
    // the listed names that the draft's paths use; the same as a zip.
    void decomposed_names_match_the_manifest()
    {
        for (const bool zip : {false, true}) {
            // The word has two accented letters, so a match that only handles the first one fails.
            const std::string composed = "\u00e9t\u00e9.mp4", decomposed = "e\u0301te\u0301.mp4";
            const fs::path pkg = in_ / (zip ? "z" : "f");
            const fs::path d = make_package(pkg, "Trip");
            write_file(d / "draft_content.json", R"({"v":"D:/Shoot/)" + composed + R"("})");
            write_file(pkg / "config.ini", "[paths]\ndraft_path = D:/Old/Drafts\ncache_path = D:/Old/Cache\n"
                                           "equip_path = D:/Old/Res\nmeta_path = D:/Shoot/" + composed +
                                           "\nmeta_path_simp = D:/Shoot\n\n");
            write_file(pkg / "meta" / composed, "summer");
            clip::transfer::write_manifest(pkg.string());
            // Renamed after the manifest was written: the lists, config.ini and the draft's JSON
            // keep the composed form, and only the name on disk is decomposed.
            fs::rename(pkg / "meta" / composed, pkg / "meta" / decomposed);
            std::string entry = d.string();
            if (zip) {
                entry = (in_ / "mac.zip").string();
                FakeReporter zr;
                QVERIFY(clip::transfer::write_zip(pkg.string(), entry, zr));
            }
            FakeReporter v;
            const auto check = clip::transfer::verify_package(entry, env_->base.string(), v);
            // The message must not read problems[0] of an empty list, and the macro may evaluate
            // its text even when the check passes.
            QVERIFY2(check.problems.empty(), check.problems.empty() ? "" : check.problems[0].c_str());

            // The loop runs twice with the same draft name. Without clearing both places the zip
            // pass would ask about existing folders, and its result could come from the first
            // pass.
            fs::remove_all(env_->draft_root / "Trip");
            fs::remove_all(env_->cache / "metas" / "Trip");
            clip::PathManager store(env_->workdir, env_->desktop.string());
            FakeReporter r;
            const auto imported = clip::transfer::import_drafts(store, options({entry}), r);
            QVERIFY2(imported.complete(), r.last_status().c_str());
            QCOMPARE(read_file(env_->cache / "metas" / "Trip" / composed), std::string("summer"));
            // The clip must arrive under the listed name only. On a file system that compares
            // bytes, a path in the composed form would not find a file stored decomposed.
            QVERIFY(!fs::exists(env_->cache / "metas" / "Trip" / decomposed));
            QCOMPARE(read_file(env_->draft_root / "Trip" / "draft_content.json"),
                     R"({"v":")" + media_dir() + "/Trip/" + composed + R"("})");
        }
    }

    // A package without a manifest is named as the user chose it: the zip,
    // not the temporary folder it was unpacked to.
    void zip_without_manifest_is_named()
    {
        make_package(in_ / "p", "Trip");
        fs::remove(in_ / "p" / clip::transfer::kManifestName);
        fs::remove(in_ / "p" / clip::transfer::kSizesName);
        const std::string zip = (in_ / "Trip.zip").string();
        FakeReporter zr;
        QVERIFY(clip::transfer::write_zip((in_ / "p").string(), zip, zr));
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        const auto imported = clip::transfer::import_drafts(store, options({zip}), r);
        QCOMPARE(imported.paths.size(), std::size_t(1));
        std::vector<std::string> unchecked;
        // Other kinds of notes may be in the list as well. The single entry expected below also
        // means that the archive is reported once.
        for (const auto& sk : imported.skipped)
            if (sk.kind == clip::SkipKind::NoManifest) unchecked.push_back(sk.path);
        QCOMPARE(unchecked, std::vector<std::string>{zip});
    }

    // A zip and the folder beside it that it was unpacked to are one package:
    // the scan offers the zip alone, and the draft is imported once.
    void zip_and_its_unpacked_folder_are_one_package()
    {
        // The zip has this name plus ".zip", and that shared name is what ties the archive to the
        // folder beside it.
        const std::string stem = "Trip-收集的草稿-01.02.03-04-05";
        make_package(in_ / stem, "Trip");
        const std::string zip = (in_ / (stem + ".zip")).string();
        FakeReporter zr;
        QVERIFY(clip::transfer::write_zip((in_ / stem).string(), zip, zr));
        // Another package's folder beside it stays a package of its own.
        make_package(in_ / "other", "Walk");
        const auto group = clip::transfer::scan_for_drafts(in_.string(), {});
        // The scan finds three candidates, the zip, the folder of the same name and the other
        // package, and must return two. The next two checks show that the folder is the one left
        // out.
        QCOMPARE(group.size(), std::size_t(2));
        QVERIFY(std::find(group.begin(), group.end(), zip) != group.end());
        QVERIFY(std::find(group.begin(), group.end(), (in_ / "other" / "Walk").string()) != group.end());

        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        const auto imported = clip::transfer::import_drafts(store, options(group), r);
        QVERIFY(imported.complete());
        QCOMPARE(imported.paths.size(), std::size_t(2));
        // Had the folder been imported besides the zip, the second Trip would have met the first
        // and asked to merge.
        QVERIFY(r.conflicts.empty());
        QCOMPARE(r.last_status(), std::string("导入完成！"));
    }

    void package_without_meta_notices()
    {
        const fs::path d1 = make_package(in_ / "p1", "Bare", false);
        const fs::path d2 = make_package(in_ / "p2", "Trip");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        const auto imported = clip::transfer::import_drafts(store, options({d1.string(), d2.string()}), r);
        QCOMPARE(imported.paths.size(), std::size_t(2));
        QVERIFY(has_status(r, kNoMeta));
        // Two boxes in a fixed order: the notice about the package without media, and the warning
        // about dangling paths at the end of the run. The complete package adds none.
        QCOMPARE(r.boxes.size(), std::size_t(2));
        QCOMPARE(r.boxes[0].kind, std::string("information"));
        QCOMPARE(r.boxes[0].title, std::string("可能遇到了异常"));
        QCOMPARE(r.boxes[0].text, std::string("该工程没有媒体文件\n请在后续步骤中链接素材！"));
        // At the end, one warning names the media path that now points to nothing.
        QCOMPARE(r.boxes[1].kind, std::string("warning"));
        QVERIFY(r.boxes[1].text.find(media_dir() + "/Bare/b.jpg") != std::string::npos);
        // The bare draft's JSON names two clips, a.mp4 and b.jpg, but one entry is expected, in
        // line with the warning that names b.jpg.
        QCOMPARE(imported.skipped.size(), std::size_t(1));
        QVERIFY(fs::exists(env_->draft_root / "Bare" / "draft_content.json"));
        QVERIFY(!fs::exists(env_->cache / "metas" / "Bare"));
        QCOMPARE(files_in(env_->cache / "metas" / "Trip"), (std::vector<std::string>{"a.mp4", "b.jpg"}));
    }

    void only_index_places_no_media()
    {
        const fs::path d1 = make_package(in_ / "p1", "Trip");
        const fs::path d2 = make_package(in_ / "p2", "Bare", false);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        clip::transfer::import_drafts(store, options({d1.string(), d2.string()}, true), r);
        // The second package has no media, which in a full import gives this notice and a box.
        // With the index alone no media are expected, so neither may appear.
        QVERIFY(!has_status(r, kNoMeta));
        QVERIFY(r.boxes.empty());
        QVERIFY(files_in(env_->cache / "metas").empty());
        // The media paths still point at the folder named after the draft.
        QVERIFY(read_file(env_->draft_root / "Trip" / "draft_content.json")
                    .find(media_dir() + "/Trip/a.mp4") != std::string::npos);
    }

    // A package's config.ini that is no file ends the import naming it, at
    // once: no wait for a pipe's writer, no read of /dev/zero without end.
    void package_config_that_is_not_a_file_data()
    {
        QTest::addColumn<testutil::NotAFile>("kind");
        QTest::addColumn<bool>("only_index");
        QTest::addColumn<bool>("manifest");
        // Two modes, with and without a manifest, and two kinds of non-file make eight rows.
        // Without a manifest the file reaches the reader by another way than the check of the
        // listed files, so both have to refuse it.
        for (const bool only_index : {false, true}) {
            for (const bool manifest : {true, false}) {
                const std::string how = std::string(only_index ? "index only" : "whole") + (manifest ? "" : ", unlisted");
                QTest::addRow("pipe, %s", how.c_str()) << testutil::NotAFile::Pipe << only_index << manifest;
                QTest::addRow("link to /dev/zero, %s", how.c_str()) << testutil::NotAFile::LinkToZero << only_index << manifest;
            }
        }
    }
    void package_config_that_is_not_a_file()
    {
        QFETCH(testutil::NotAFile, kind);
        QFETCH(bool, only_index);
        QFETCH(bool, manifest);
        const fs::path d = make_package(in_ / "p", "Trip");
        if (!manifest) {
            fs::remove(in_ / "p" / clip::transfer::kManifestName);
            fs::remove(in_ / "p" / clip::transfer::kSizesName);
        }
        const fs::path config = in_ / "p" / "config.ini";
        // Taken away first so that the pipe or the link can be created under the same name. The
        // manifest, where it is kept, still lists a regular config.ini.
        fs::remove(config);
        QVERIFY(testutil::put_not_a_file(kind, config));
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        try {
            clip::transfer::import_drafts(store, options({d.string()}, only_index), r);
            QFAIL("imported");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), std::string("Trip"));
            // The path may be in either field, depending on which check meets the file first, so
            // the two are searched as one string.
            QVERIFY2((e.file() + e.cause()).find(config.string()) != std::string::npos, e.cause().c_str());
        }
        QVERIFY(!fs::exists(env_->draft_root / "Trip"));
        QVERIFY(files_in(env_->cache / "metas").empty());
    }

    void unsafe_media_folder_is_refused_data()
    {
        QTest::addColumn<QString>("media");  // relative to the temporary folder
        QTest::addColumn<QString>("words");  // what the cause says
        QTest::newRow("a Draft root") << "local/AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft"
                                      << "就是草稿根目录";
        QTest::newRow("inside a Draft root")
            << "local/AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft/media" << "位于草稿根目录";
        QTest::newRow("link to a Draft root") << "link" << "就是草稿根目录";
        // The Draft root lies below the chosen folder here, the reverse of the row before the
        // link: the relation is checked in both directions.
        QTest::newRow("holds a Draft root") << "local/AppData" << "包含草稿根目录";
        QTest::newRow("the package") << "in/p" << "位于要导入的包";
        QTest::newRow("inside the package") << "in/p/meta" << "位于要导入的包";
    }
    void unsafe_media_folder_is_refused()
    {
        QFETCH(QString, media);
        QFETCH(QString, words);
        const fs::path base(tmp_.path().toStdString());
        // The existing draft is what would be lost: with the Draft root as media folder,
        // "{media}/Trip" is that draft, and replacing the media folder would delete it.
        const fs::path d = make_package(in_ / "p", "Trip");
        // An existing draft of that name, which "{media}/Trip" would name in a Draft root.
        env_->make_draft("Trip", R"({"mine":1})");
        fs::create_directory_symlink(env_->draft_root, base / "link");
        const fs::path m = base / media.toStdString();
        // Only the "media" folder inside the Draft root is new; the other rows name folders that
        // exist by now. All are made before the snapshot, so they do not count as changes.
        fs::create_directories(m);
        clip::PathManager store(env_->workdir, env_->desktop.string());
        const auto before = testutil::tree_of(base);
        FakeReporter r;
        auto o = options({d.string()});
        o.media_dir = m.string();
        bool saved = false;
        o.save_settings = [&] { saved = true; };
        try {
            clip::transfer::import_drafts(store, o, r);
            QFAIL("the import went ahead");
        } catch (const clip::OperationError& e) {
            // The folder is named as the user chose it. For the link that is the link's own path,
            // though the cause speaks of the Draft root behind it.
            QCOMPARE(e.file(), m.string());
            QVERIFY2(e.cause().find(words.toStdString()) != std::string::npos, e.cause().c_str());
        }
        // Covers the temporary folder as a whole: the package, the existing draft, the settings
        // and the link.
        QCOMPARE(testutil::tree_of(base), before);
        QVERIFY(!saved);
        QVERIFY(r.statuses.empty());
    }

    void failure_ends_the_run()
    {
        // A scan of the local Draft root finds drafts without a config.ini beside them:
        // the run stops at the first, before any of its files changes.
        env_->make_draft("A", R"({"p":"x"})");
        env_->make_draft("B", R"({"p":"y"})");
        // The root is listed as one to leave out, as for a scan of the machine's own drafts, so
        // the group holds A and B in the order of the file system. The checks below use group[0]
        // for that reason and not a fixed name.
        const auto group = clip::transfer::scan_for_drafts(env_->draft_root.string(), {env_->draft_root.string()});
        QCOMPARE(group.size(), std::size_t(2));
        const std::string first_content = read_file(fs::path(group[0]) / "draft_content.json");
        clip::PathManager store(env_->workdir, env_->desktop.string());
        FakeReporter r;
        try {
            clip::transfer::import_drafts(store, options(group), r);
            QFAIL("import of a draft without config.ini went through");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.draft(), fs::path(group[0]).filename().string());
            // The file is looked for in the folder above the draft, which for a local draft is the
            // Draft root, and the error names where it was expected.
            QCOMPARE(e.file(), (env_->draft_root / "config.ini").string());
        }
        QCOMPARE(read_file(fs::path(group[0]) / "draft_content.json"), first_content);
        // The start message is the only status: an exception ends the run, and there is no closing
        // text that could be taken for success.
        QCOMPARE(r.statuses, std::vector<std::string>{"正在导入..."});

        // Drafts imported before the failing one stay imported.
        const fs::path good = make_package(in_ / "good", "Trip");
        const fs::path bad = make_package(in_ / "bad", "Walk");
        // Damages the second package after its manifest was made, so the run fails there, with the
        // first draft already in place. The order in the group matters for this.
        fs::remove(bad / "draft_meta_info.json");
        FakeReporter r2;
        QVERIFY_THROWS_EXCEPTION(clip::OperationError,
                                 clip::transfer::import_drafts(store, options({good.string(), bad.string()}), r2));
        QVERIFY(fs::exists(env_->draft_root / "Trip" / "draft_content.json"));
        QVERIFY(fs::exists(env_->cache / "metas" / "Trip" / "a.mp4"));
        // The failing draft leaves nothing under its name, while the one before it keeps both its
        // files and its media. A failure undoes the current draft, not the run.
        QVERIFY(!fs::exists(env_->draft_root / "Walk"));
        QVERIFY(r2.last_status() != "导入完成！");
    }
};

// Starts a QCoreApplication without a display, enough for code that only works on files. The moc
// output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestImporter)
#include "tst_importer.moc"
