// Hostile drafts and packages: links that lead out of the tree, links that
// lead nowhere or round in a loop, a package "meta" that is a link, and media
// entries that are no file. Pack (folder and zip) leaves each out and names
// it in one warning; the import refuses a package holding a link. Neither
// reads anything from outside into what it writes, nor writes outside the
// folders it was given.
#include "core/leftout.h"
#include "host/pathmanager.h"
#include "core/settings.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"

#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

// Builds a throwaway folder tree per case, plants one hostile item in a draft or package, runs the
// real pack or import on it, and compares what is on disk before and after. World supplies the
// folders and the path store, plant() adds the item and returns the path that the warning or error
// has to name, and snapshot() and zip_contents() turn trees and archives into maps that can be
// compared. Files outside the draft carry this marker text, so a leak shows up as its appearance
// in a package. Snapshots have to be taken after planting and before the call under test.
const char* const kSecret = "SECRET-OUTSIDE";

// Selects which halves of hostile() run: Draft rows go through both pack and import, Media rows
// only through pack, Meta rows only through import.
enum class Where { Draft, Media, Meta };

// relative path -> content, "<dir>", or "-> target" for a link; links are never followed.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> t;
    // symlink_status looks at the root itself, not at what it points to. A root that doesn't exist
    // gives an empty map, the same result as an empty folder.
    if (!fs::exists(fs::symlink_status(root))) return t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        // The link test has to come first: is_directory() looks through a link, so a link to a
        // folder would otherwise be recorded as "<dir>". The iterator doesn't descend into linked
        // folders by default, so a link loop cannot make this run forever.
        if (it->is_symlink()) t[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) t[rel] = "<dir>";
        else t[rel] = read_file(it->path());
    }
    return t;
}

// The marker may sit anywhere in the content, while "-> " counts only at the very start, where
// snapshot() puts it for a link.
bool holds_secret_or_link(const std::map<std::string, std::string>& tree)
{
    for (const auto& [rel, content] : tree)
        if (content.find(kSecret) != std::string::npos || content.rfind("-> ", 0) == 0) return true;
    return false;
}

std::map<std::string, std::string> zip_contents(const std::string& archive)
{
    std::map<std::string, std::string> t;
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    // An archive that won't open becomes a single odd entry, so the caller's check for
    // "Trip/keep.txt" fails with an ordinary test failure.
    if (!za) return {{"<unreadable>", ""}};
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        std::string data(std::size_t(st.size), '\0');
        if (zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            zip_fread(f, data.data(), data.size());
            zip_fclose(f);
        }
        // st.name belongs to the open archive; using it as a key copies it into a std::string
        // before zip_close() releases it.
        t[st.name] = data;
    }
    zip_close(za);
    return t;
}

// Gives the first matching warning, or null if there is none. The pointer leads into r.boxes, so
// it is good only while the reporter lives and gets no further boxes.
const FakeReporter::Box* left_out_box(FakeReporter& r)
{
    for (const auto& b : r.boxes)
        if (b.kind == "warning" && b.title == clip::kSkippedTitle) return &b;
    return nullptr;
}

}  // namespace

class TestHostile : public QObject {
    Q_OBJECT

    struct World {
        // Declaration order matters: env is built from tmp's path and the folders below from
        // env.base. Destruction runs in reverse, so the temporary directory is removed last.
        QTemporaryDir tmp;
        testutil::HostEnv env{tmp.path().toStdString()};
        fs::path outside = env.base / "outside";  // nothing here may be read into a package or written to
        fs::path out = env.base / "out";          // the export folder
        fs::path media = env.base / "media";      // the import's media folder
        // Being a pointer, it can be built in the constructor body after write_config(); a plain
        // member would be constructed before the body runs.
        std::unique_ptr<clip::PathManager> store;

        World()
        {
            write_file(outside / "secret.txt", kSecret);
            write_file(outside / "dir" / "inner.txt", kSecret);
            // Holds "video" and not the marker, because this file is legitimately packed from
            // outside the draft and must not trip the leak check.
            write_file(outside / "media" / "a.mp4", "video");
            fs::create_directories(out);
            env.write_config();
            store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
        }
    };

    // The hostile thing of a row, placed into `draft` (Draft), named by its
    // media list (Media) or made the package's meta (Meta, `draft` inside a package).
    // Returns the path the warning must name.
    static std::string plant(World& w, const QString& row, const fs::path& draft)
    {
        const std::string r = row.toStdString();
        // Replaces the draft's media list with two entries, the real a.mp4 and the hostile one, so
        // a row shows that the bad entry is dropped without losing its good neighbour. The entry's
        // text is returned unchanged, since that exact spelling is looked for later.
        auto media_list = [&](const std::string& entry) {
            write_file(draft / "draft_meta_info.json",
                       R"({"draft_materials":[{"value":[{"file_Path":")" + (w.outside / "media" / "a.mp4").string() +
                           R"("},{"file_Path":")" + entry + R"("}]}]})");
            return entry;
        };
        if (r == "link to a folder outside") {
            fs::create_directory_symlink(w.outside, draft / "home");
            return (draft / "home").string();
        }
        if (r == "link to a file outside") {
            fs::create_symlink(w.outside / "secret.txt", draft / "notes.txt");
            return (draft / "notes.txt").string();
        }
        if (r == "dangling link") {
            // World never creates "nothing-here", so the link exists while its target does not.
            fs::create_symlink(w.outside / "nothing-here", draft / "gone.mp4");
            return (draft / "gone.mp4").string();
        }
        if (r == "link loop") {
            fs::create_directories(draft / "sub");
            // The target is relative to the link's own folder: from draft/sub, ".." is the draft
            // again, so a walk that followed it would go sub/up/sub/up without end.
            fs::create_directory_symlink("..", draft / "sub" / "up");
            return (draft / "sub" / "up").string();
        }
        if (r == "meta that is a link") {
            // Creating a link fails if the name is taken, so the package must not have a "meta"
            // folder yet when this runs.
            fs::create_directory_symlink(w.outside / "dir", draft.parent_path() / "meta");
            return (draft.parent_path() / "meta").string();
        }
        if (r == "media entry that is a folder") return media_list((w.outside / "dir").string());
        // Joining paths does not normalise them: the entry stays ".../outside/dir/..", whose last
        // part is "..", and is not shortened to ".../outside".
        if (r == "media entry x/..") return media_list((w.outside / "dir" / "..").string());
        if (r == "media entry with a trailing /") return media_list((w.outside / "dir").string() + "/");
        // A new row needs its own branch above. An empty name would be found in any warning text
        // and the check on it would prove nothing.
        return {};
    }

private slots:
    void hostile_data()
    {
        QTest::addColumn<int>("where");
        QTest::newRow("link to a folder outside") << int(Where::Draft);
        QTest::newRow("link to a file outside") << int(Where::Draft);
        QTest::newRow("dangling link") << int(Where::Draft);
        QTest::newRow("link loop") << int(Where::Draft);
        QTest::newRow("meta that is a link") << int(Where::Meta);
        QTest::newRow("media entry that is a folder") << int(Where::Media);
        QTest::newRow("media entry x/..") << int(Where::Media);
        QTest::newRow("media entry with a trailing /") << int(Where::Media);
    }

    void hostile()
    {
        QFETCH(int, where);
        const QString row = QTest::currentDataTag();

        // Pack, as a folder and as a zip.
        if (Where(where) != Where::Meta) {
            // Each format gets a fresh World, so the zip run cannot see the folder run's output or
            // store entries.
            for (bool zip : {false, true}) {
                World w;
                const fs::path draft = w.env.make_draft("Trip", R"({"k":"v"})");
                write_file(draft / "keep.txt", "kept");
                const std::string named = plant(w, row, draft);
                // Taken after plant(), so the planted link or media list counts as part of the
                // state that packing has to leave alone.
                const auto outside_before = snapshot(w.outside);
                const auto draft_before = snapshot(draft);

                FakeReporter rep;
                clip::transfer::PackOptions o;
                o.export_dir = w.out.string();
                o.group = {draft.string()};
                o.zip = zip;
                const auto made = clip::transfer::pack_drafts(*w.store, o, rep);
                QCOMPARE(made.paths.size(), std::size_t(1));
                // Leaving something out is no failure: packing still ends with its normal closing
                // status.
                QCOMPARE(rep.last_status(), std::string("草稿打包完毕！"));

                const auto* box = left_out_box(rep);
                QVERIFY2(box, "no warning names what was left out");
                QVERIFY2(box->text.find(named) != std::string::npos, box->text.c_str());

                // Both forms use names relative to the package root with forward slashes, so the
                // checks below serve folder and zip alike.
                const auto pkg = zip ? zip_contents(made.paths[0]) : snapshot(made.paths[0]);
                QVERIFY(!holds_secret_or_link(pkg));
                QCOMPARE(pkg.count("Trip/keep.txt"), std::size_t(1));
                // rfind(..., 0) == 0 means "starts with". A name that climbs out, such as "../x",
                // matches none of the prefixes and fails.
                for (const auto& [rel, content] : pkg)
                    QVERIFY2(rel.rfind("Trip", 0) == 0 || rel == "config.ini" || rel.rfind("meta", 0) == 0 ||
                                 rel.rfind("checksums.", 0) == 0, rel.c_str());
                if (Where(where) == Where::Media) {
                    // The real media file still travels; the entry that is no file does not.
                    QCOMPARE(pkg.at("meta/a.mp4"), std::string("video"));
                    // The store's media list, too, gains only the real file.
                    QCOMPARE(w.store->list(clip::kMediaFiles), std::vector<std::string>{(w.outside / "media" / "a.mp4").string()});
                    // Not among the media lists, but in the package's record of what was left out.
                    clip::Settings ini;
                    ini.merge_text(pkg.at("config.ini"));
                    QVERIFY(ini.get("paths", "meta_path")->find(named) == std::string::npos);
                    QVERIFY(ini.get("paths", "meta_path_simp")->find(named) == std::string::npos);
                    // The key depends on why the entry was dropped. ".../outside/dir" has a usable
                    // last name but is a folder, giving not_file_1; ".../dir/.." and ".../dir/"
                    // end in ".." or in nothing, giving bad_name_1.
                    const char* key = row == "media entry that is a folder" ? "not_file_1" : "bad_name_1";
                    QCOMPARE(ini.get(clip::transfer::kMissingMediaSection, key), std::optional<std::string>(named));
                    // A folder is "meta/dir" in a snapshot but "meta/dir/" as a zip entry, so both
                    // spellings are checked.
                    QVERIFY(pkg.count("meta/dir/") == 0 && pkg.count("meta/dir") == 0 && pkg.count("meta/inner.txt") == 0);
                }
                if (Where(where) == Where::Draft) {
                    clip::Settings ini;
                    ini.merge_text(pkg.at("config.ini"));
                    QCOMPARE(ini.get(clip::transfer::kMissingMediaSection, "link_1"), std::optional<std::string>(named));
                }
                // Nothing written outside the export folder.
                QCOMPARE(snapshot(w.outside), outside_before);
                QCOMPARE(snapshot(draft), draft_before);
                // Everything in the export folder has to begin with the package's own file name,
                // which covers the package itself and, for a folder, its contents.
                const auto out = snapshot(w.out);
                for (const auto& [rel, content] : out)
                    QVERIFY2(rel.rfind(fs::path(made.paths[0]).filename().string(), 0) == 0, rel.c_str());
            }
        }

        // Import of a package holding the same thing.
        if (Where(where) != Where::Media) {
            World w;
            const fs::path pkg = w.env.base / "in" / "Trip-收集的草稿-01.02.03-04-05";
            write_file(pkg / "config.ini",
                       "[paths]\ndraft_path = D:/Old/Drafts\ncache_path = D:/Old/Cache\nequip_path = D:/Old/Res\n"
                       "meta_path = D:/Shoot/a.mp4\nmeta_path_simp = D:/Shoot\n\n");
            const fs::path draft = pkg / "Trip";
            write_file(draft / "draft_content.json", R"({"v":"D:/Shoot/a.mp4"})");
            write_file(draft / "draft_meta_info.json", R"({"draft_materials":[{"value":[]}]})");
            write_file(draft / "draft_agency_config.json", "{}");
            write_file(draft / "keep.txt", "kept");
            // Skipped for the Meta row, where plant() needs the name "meta" free for its link.
            if (Where(where) == Where::Draft) write_file(pkg / "meta" / "a.mp4", "video");
            const std::string named = plant(w, row, draft);
            const auto outside_before = snapshot(w.outside);

            // A package holds no link: the import refuses it, naming the link,
            // before anything is written.
            FakeReporter rep;
            clip::transfer::ImportOptions o;
            o.media_dir = w.media.string();
            o.group = {draft.string()};
            // The import has to throw. Comparing e.file() with the planted path also rules out a
            // refusal for some unrelated reason.
            try {
                clip::transfer::import_drafts(*w.store, o, rep);
                QFAIL("a package holding a link was imported");
            } catch (const clip::OperationError& e) {
                QCOMPARE(e.file(), named);
                QVERIFY2(e.cause().find(named) != std::string::npos, e.cause().c_str());
            }
            // No draft was made in this World, so the draft root must still be empty. is_empty()
            // throws on a missing path, so the folder itself has to exist.
            QVERIFY(fs::is_empty(w.env.draft_root));
            // Passes whether the media folder was never created or exists with nothing in it.
            QVERIFY(snapshot(w.media).empty());
            QCOMPARE(snapshot(w.outside), outside_before);
        }
    }

    // The files the rewrite changes in place are never read through a link.
    void import_refuses_package_files_that_are_links()
    {
        World w;
        const fs::path pkg = w.env.base / "in" / "P";
        write_file(pkg / "config.ini", "[paths]\ndraft_path = D:/Old\ncache_path =\nequip_path =\nmeta_path_simp =\n");
        const fs::path draft = pkg / "Trip";
        write_file(draft / "draft_meta_info.json", "{}");
        write_file(draft / "draft_agency_config.json", "{}");
        // The link takes the place of a required file and its target is readable, so an import
        // that followed it would find content there rather than a missing file.
        fs::create_symlink(w.outside / "secret.txt", draft / "draft_content.json");
        FakeReporter rep;
        clip::transfer::ImportOptions o;
        o.media_dir = w.media.string();
        o.group = {draft.string()};
        try {
            clip::transfer::import_drafts(*w.store, o, rep);
            QFAIL("a linked draft_content.json was imported");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.file(), (draft / "draft_content.json").string());
        }
        // An in-place rewrite through the link would have changed this outside file.
        QCOMPARE(read_file(w.outside / "secret.txt"), std::string(kSecret));
        QVERIFY(!fs::exists(w.env.draft_root / "Trip"));
    }
};

// Runs under QCoreApplication, so no display is needed. The include that follows brings in moc's
// output, required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
