/*
 * Packs drafts in one temporary host environment, imports them in another, and compares JSON
 * strings, file bytes and reported messages on both sides. A typical test writes both configs,
 * creates media and a draft on the first host, runs pack_drafts into a carry folder, creates the
 * media folder and runs import_drafts with the second host's PathManager. Tests share no state:
 * each builds its own temporary folder, and slots ending in _data only supply rows for the slot
 * they are named after. The last test replaces the packing half with a zip written byte by byte.
 */
#include "host/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/verify.h"
#include "transfer/ziparchive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {
// JSON written with single quotes for readability; the temporary paths hold none.
std::string dq(std::string s)
{
    // Every single quote is replaced, also those inside spliced-in paths, and nothing is escaped.
    // A path with a backslash would therefore give a different or broken JSON string, which is why
    // names_travel builds its JSON with QJsonDocument instead.
    std::replace(s.begin(), s.end(), '\'', '"');
    return s;
}
}  // namespace

// A draft packed on one machine and imported on another: two HostEnv stand-ins
// with different base folders, each with its own working directory and store.
class TestRoundTrip : public QObject {
    Q_OBJECT

private slots:
    // Covers each kind of path a draft can hold in one pass: packed media, the Resources folder,
    // the Cache, the draft's own folder, and a file that does not exist. The expected result is
    // compared as whole text, so an unwanted change anywhere in the JSON fails too.
    void pack_then_import()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        // Both hosts live on the same disk as sibling folders, so neither base is a prefix of the
        // other. The search for leftover first-machine paths further down depends on that.
        testutil::HostEnv a(base / "first");
        testutil::HostEnv b(base / "second");
        a.write_config();
        b.write_config();

        // The first machine's media, one folder nested in another.
        const fs::path shoot = a.base / "Videos" / "Shoot";
        const std::string clip1 = (shoot / "a.mp4").string();
        const std::string clip2 = (shoot / "Day2" / "b.mp4").string();
        const std::string song = (a.base / "Music" / "s.mp3").string();
        // The explicit length of 10 (two bytes, seven letters of video-a, one byte) is needed
        // because the first byte is zero; without it the string would end there and be empty. The
        // 0xff byte is not valid UTF-8, so a copy that treats media as text would show up.
        write_file(clip1, std::string("\x00\x01video-a\xff", 10));
        write_file(clip2, "video-b");
        write_file(song, "song");
        const std::string da = (a.draft_root / "Trip").string();
        // The path under gone appears here but not in the materials below, so it is neither packed
        // nor mapped and must come out unchanged.
        const std::string content = dq(
            "{'videos':[{'path':'" + clip1 + "'},{'path':'" + clip2 + "'}],'audios':[{'path':'" + song +
            "'}],'effect':'" + a.resources.string() + "/fx/1','cache':'" + a.cache.string() +
            "/thumbs/t.jpg','draft':'" + da + "','missing':'" + a.base.string() + "/gone/x.mp4'}");
        const std::string meta = dq("{'draft_materials':[{'value':[{'file_Path':'" + clip1 +
                                    "'},{'file_Path':'" + clip2 + "'},{'file_Path':'" + song + "'}]}]}");
        const fs::path draft = a.make_draft("Trip", content, meta);

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        const auto packages = clip::transfer::pack_drafts(store_a, pack, ra);
        // Later lines index paths[0], so the count is checked first; a failed QCOMPARE returns
        // from the test.
        QCOMPARE(packages.paths.size(), std::size_t(1));

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        const auto group = clip::transfer::scan_for_drafts((base / "carry").string(), store_b.list(clip::kDraftRoots));
        // An entry of the group is the draft's folder inside the package, not the package folder
        // itself.
        QCOMPARE(group, clip::DraftGroup{packages.paths[0] + "/Trip"});
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = group;
        // The media folder is made before the import; the import then puts this draft's files into
        // a subfolder named after the draft.
        fs::create_directories(import.media_dir);
        const auto imported = clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(imported.paths, std::vector<std::string>{(b.draft_root / "Trip").string()});
        // The missing path raises no message box, because it occurs only in the content and is not
        // listed as a material.
        QVERIFY(rb.boxes.empty());

        const fs::path db = b.draft_root / "Trip";
        const std::string media = (b.cache / "metas" / "Trip").string();
        // Nested source folders are flattened: Videos/Shoot/Day2/b.mp4 arrives as Trip/b.mp4,
        // directly beside a.mp4. Resources and Cache paths keep what follows the folder and only
        // change its start, so fx/1 stays fx/1 under the second machine's Resources.
        QCOMPARE(read_file(db / "draft_content.json"),
                 dq("{'videos':[{'path':'" + media + "/a.mp4'},{'path':'" + media + "/b.mp4'}],'audios':[{'path':'" +
                     media + "/s.mp3'}],'effect':'" + b.resources.string() + "/fx/1','cache':'" +
                     b.cache.string() + "/thumbs/t.jpg','draft':'" + db.string() + "','missing':'" +
                     a.base.string() + "/gone/x.mp4'}"));
        // Apart from the file that was never packed, nothing names the first machine.
        for (const char* f : {"draft_content.json", "draft_meta_info.json", "draft_agency_config.json"}) {
            std::string text = read_file(db / f);
            const std::string gone = a.base.string() + "/gone";
            // Only the first occurrence is removed, and only up to the folder, leaving /x.mp4
            // behind. A second mention of the first machine in the same file would still be found
            // by the check that follows; files without the missing path are searched as they are.
            if (auto p = text.find(gone); p != std::string::npos) text.erase(p, gone.size());
            QVERIFY2(text.find(a.base.string()) == std::string::npos, f);
        }
        QCOMPARE(read_file(db / "draft_agency_config.json"), dq("{'draft_path':'" + db.string() + "'}"));
        // The originals still exist on the shared disk, so they serve as the reference for the
        // copied bytes, including the zero and 0xff bytes of the first clip.
        QCOMPARE(read_file(fs::path(media) / "a.mp4"), read_file(clip1));
        QCOMPARE(read_file(fs::path(media) / "b.mp4"), read_file(clip2));
        QCOMPARE(read_file(fs::path(media) / "s.mp3"), read_file(song));
        // The first machine's draft is as it was.
        QCOMPARE(read_file(draft / "draft_content.json"), content);
    }

    // Fonts: one from the user's own folder travels and is pointed at, one from
    // the Resources folder is found again by the folder rewrite, one that is
    // gone is named at both ends. The user's font shares its name with a clip.
    void fonts_travel()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first");
        testutil::HostEnv b(base / "second");
        a.write_config();
        b.write_config();
        // Four paths for four cases: a font to carry along, a clip with the same file name x.ttf,
        // a font of the editor's Resources, and a font that is never created on disk.
        const std::string own = (a.base / "MyFonts" / "x.ttf").string();
        const std::string clip = (a.base / "Shoot" / "x.ttf").string();
        const std::string res = (a.resources / "font" / "sys.ttf").string();
        const std::string gone = (a.base / "MyFonts" / "gone.ttf").string();
        // The length is passed because the first byte is zero and would otherwise end the string.
        write_file(own, std::string("\x00\x01font bytes\xff", 13));
        write_file(clip, "not a font");
        write_file(res, "editor font");
        // The second machine needs its own copy at the same place below Resources, since this font
        // is not carried in the package.
        write_file(b.resources / "font" / "sys.ttf", "editor font");
        // The user's font is used twice, at index 0 and index 2, to see that both uses end at one
        // copy. The last entry has an empty path, which packing and importing must get through.
        const std::string content = dq("{'materials':{'texts':[{'font_path':'" + own + "'},{'font_path':'" + res +
                                       "'},{'font_path':'" + own + "'},{'font_path':'" + gone + "'},{'font_path':''}]}}");
        // Only the clip is listed as material. The fonts are known solely from font_path in the
        // content, so packing has to read them from there.
        const std::string meta = dq("{'draft_materials':[{'value':[{'file_Path':'" + clip + "'}]}]}");
        const fs::path draft = a.make_draft("Trip", content, meta);

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        const auto made = clip::transfer::pack_drafts(store_a, pack, ra);
        QCOMPARE(made.paths.size(), std::size_t(1));
        // Counts the entries for one path, so that a check for 1 catches both a missing report and
        // a doubled one.
        auto names = [](const std::vector<clip::Skipped>& list, const std::string& path) {
            return std::count_if(list.begin(), list.end(), [&](const clip::Skipped& s) { return s.path == path; });
        };
        QCOMPARE(names(made.skipped, gone), 1);
        QCOMPARE(names(made.skipped, res), 0);
        // The Resources font must be neither reported as skipped nor copied into the package's
        // meta folder.
        QVERIFY(!fs::exists(fs::path(made.paths[0]) / "meta" / "sys.ttf"));

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = {made.paths[0] + "/Trip"};
        fs::create_directories(import.media_dir);
        const auto imported = clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(imported.paths.size(), std::size_t(1));
        // The same missing font is named once more at the import, so a user who has only the
        // package learns of it.
        QCOMPARE(names(imported.skipped, gone), 1);

        const std::string text = read_file(b.draft_root / "Trip" / "draft_content.json");
        // Indexes follow the order in which the texts were written above: own, Resources, own
        // again, gone, empty.
        const QJsonArray texts = QJsonDocument::fromJson(QByteArray::fromStdString(text))["materials"]["texts"].toArray();
        const std::string moved = texts[0]["font_path"].toString().toStdString();
        // Only the folder is checked, not the file name: x.ttf is already the clip's name there,
        // so the font has to take another. The comparison of bytes on the next line shows that it
        // is the right file.
        QVERIFY2(moved.rfind(import.media_dir + "/Trip/", 0) == 0, moved.c_str());
        QCOMPARE(read_file(moved), read_file(own));
        QCOMPARE(texts[2]["font_path"].toString().toStdString(), moved);
        QCOMPARE(texts[1]["font_path"].toString().toStdString(), (b.resources / "font" / "sys.ttf").string());
        // The clip keeps its plain name and its own content; had the two x.ttf files been mixed
        // up, font bytes would be found here.
        QCOMPARE(read_file(b.cache / "metas" / "Trip" / "x.ttf"), std::string("not a font"));
    }

    // Media that used to be lost or mixed up on the way: two different files of
    // one name, a folder with a comma, a file listed twice, and a second machine
    // whose Draft root lies inside the first machine's media folder.
    void media_arrive_as_they_left_data()
    {
        QTest::addColumn<QString>("day_folder");  // a media folder of the first machine
        QTest::addColumn<bool>("nested");         // the second machine inside the first's media folder
        // Rows differ in the folder name and in where the second host lies; media, draft and
        // checks are the same for both.
        QTest::newRow("same names, a repeat") << "Day1" << false;
        QTest::newRow("a comma, a machine inside the media") << "Trip, day 1" << true;
    }
    void media_arrive_as_they_left()
    {
        QFETCH(QString, day_folder);
        QFETCH(bool, nested);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first");
        const fs::path card_a = a.base / "Shoot" / "CardA", card_b = a.base / "Shoot" / "CardB";
        const fs::path day1 = a.base / "Shoot" / day_folder.toStdString();
        // In the nested case the second host's folders start with the path of CardA. A path
        // already rewritten to the second machine then still looks like one inside the first
        // machine's media folder, so replacing prefixes a second time would damage it.
        testutil::HostEnv b(nested ? card_a / "second" : base / "second");
        a.write_config();
        b.write_config();

        // The two camera files have the same name but different content, so giving one of them the
        // other's place is visible in the bytes.
        const std::string c1 = (card_a / "C0001.MP4").string(), c2 = (card_b / "C0001.MP4").string();
        const std::string x = (day1 / "x.mp4").string(), fx_a = (a.resources / "fx" / "1.png").string();
        write_file(c1, "card A clip");
        write_file(c2, "card B clip");
        write_file(x, "day one");
        write_file(fx_a, "effect");
        write_file(b.resources / "fx" / "1.png", "effect");
        const fs::path draft = a.draft_root / "Trip";
        // The plain texts contain "day 1" on purpose. If the folder "Trip, day 1" were split at
        // its comma, the piece " day 1" would match inside "a day 1 clip" and change text that is
        // no path. The link must stay as it is as well.
        const std::string content =
            dq("{'videos':[{'path':'" + c1 + "','name':'a day 1 clip'},{'path':'" + c2 + "'},{'path':'" + x +
               "'},{'path':'" + c1 + "'}],'effects':[{'path':'" + fx_a +
               "'}],'link':'https://example.org/x','note':'day 1'}");
        // The first clip is listed twice here and used twice in the content; the repeat must not
        // count as a second file with a clashing name.
        const std::string meta = dq("{'draft_materials':[{'value':[{'file_Path':'" + c1 + "'},{'file_Path':'" + c2 +
                                    "'},{'file_Path':'" + c1 + "'},{'file_Path':'" + x + "'}]}]}");
        a.make_draft("Trip", content, meta);

        FakeReporter ra;
        // If a question came up after all, Cancel would be the answer and the conflict would be
        // recorded, so the check after the pack fails instead of a silent overwrite passing.
        ra.fallback = {clip::ConflictAnswer::Cancel, false};  // no question is expected
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        clip::transfer::pack_drafts(store_a, pack, ra);
        QVERIFY(ra.conflicts.empty());

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = clip::transfer::scan_for_drafts((base / "carry").string(), store_b.list(clip::kDraftRoots));
        // Also stands in for a check of the pack's result, which is not looked at above: without a
        // package the scan would find no entry.
        QCOMPARE(import.group.size(), std::size_t(1));
        fs::create_directories(import.media_dir);
        clip::transfer::import_drafts(store_b, import, rb);
        QVERIFY(rb.conflicts.empty());

        // Every string compared with the one it came from: a path of the first
        // machine now names a file of the second with the same bytes; other text is as it was.
        const fs::path db = b.draft_root / "Trip";
        for (const char* f : {"draft_content.json", "draft_meta_info.json", "draft_agency_config.json"}) {
            // Strings are paired by position. This works because the import changes values but not
            // the structure, so the same walk over both files meets them in the same order.
            const auto before = strings_of(read_file(draft / f)), after = strings_of(read_file(db / f));
            // Must come before the loop, which reads both lists with one index.
            QCOMPARE(after.size(), before.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                const std::string& was = before[i];
                const std::string& now = after[i];
                // Whatever starts with the first machine's base is treated as a path; the link,
                // the note and the clip's name fall into this branch and must be equal.
                if (!was.starts_with(a.base.string())) {
                    QCOMPARE(now, was);
                    continue;
                }
                // A test for the first machine's prefix would not do here, since in the nested row
                // correct new paths begin with it too. The new string must differ from the old one
                // and name something that exists.
                QVERIFY2(now != was, now.c_str());
                QVERIFY2(fs::exists(now), now.c_str());
                // A path that names a file must lead to equal bytes. One that names no regular
                // file can only be the draft folder in this data, so it must have become the
                // second machine's draft folder.
                if (fs::is_regular_file(was)) QCOMPARE(read_file(now), read_file(was));
                else QCOMPARE(now, db.string());
            }
        }
        // The clip listed first keeps its plain name, so it is the one from CardB that gets a
        // different place.
        QCOMPARE(read_file(b.cache / "metas" / "Trip" / "C0001.MP4"), std::string("card A clip"));
    }

    // Clips where the editor's or the draft's own paths are, and what lies
    // beside packed clips without being packed: each path arrives where its
    // bytes are on the second machine, and one that named no file stays as it was.
    void media_beside_the_editors_paths_data()
    {
        // The first part of the value selects a folder in on_a below: Drafts/ and Cache/ stand for
        // the host's real folders, anything else is taken below its base.
        QTest::addColumn<QString>("clip");    // relative to the first machine's base folder
        QTest::addColumn<QString>("beside");  // a font in the clip's folder; empty for none
        QTest::newRow("a clip directly in the Draft root") << "Drafts/m.mp4" << "";
        QTest::newRow("a clip directly in the Cache") << "Cache/m.mp4" << "";
        QTest::newRow("a clip directly in the draft folder") << "Drafts/Trip/m.mp4" << "";
        // Here the clip and the font lie inside the draft folder, so they may travel with the
        // draft as well as with the media. The check accepts either place as long as the bytes are
        // right.
        QTest::newRow("a font beside a clip of the draft") << "Drafts/Trip/assets/m.mp4" << "m.ttf";
        QTest::newRow("a missing clip and a link beside a packed one") << "Shoot/m.mp4" << "";
    }
    void media_beside_the_editors_paths()
    {
        QFETCH(QString, clip);
        QFETCH(QString, beside);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first");
        testutil::HostEnv b(base / "second");
        a.write_config();
        b.write_config();
        // Turns a row's relative path into one of the first host. The prefix is cut off by its
        // length, 7 for "Drafts/" and 6 for "Cache/", so Drafts/Trip/m.mp4 becomes Trip/m.mp4
        // below the Draft root.
        auto on_a = [&](const std::string& rel) {
            // The stand-in's Draft root and Cache, whatever their folder names.
            if (rel.starts_with("Drafts/")) return (a.draft_root / rel.substr(7)).string();
            if (rel.starts_with("Cache/")) return (a.cache / rel.substr(6)).string();
            return (a.base / rel).string();
        };
        const fs::path draft = a.draft_root / "Trip";
        const std::string c = on_a(clip.toStdString()), folder = fs::path(c).parent_path().string();
        // A file the draft keeps in its own folder and that is not listed as material; its path
        // has to follow the draft folder even when a clip's folder is the Draft root or the draft
        // itself.
        const std::string voice = (draft / "textReading" / "v1.wav").string();
        write_file(c, "the clip");
        write_file(voice, "voice");
        std::vector<std::string> clips{c}, strings{draft.string(), voice, c};
        std::string fonts;
        // Without a font the string stays empty and the content gets an empty texts array, which
        // is still valid JSON.
        if (!beside.isEmpty()) {
            const std::string font = folder + "/" + beside.toStdString();
            write_file(font, "the font");
            fonts = "{'font_path':'" + font + "'}";
        }
        if (clip.startsWith("Shoot")) {
            // Left out at the pack: a clip that is gone (a name Windows
            // refuses, too), and a link to a folder.
            fs::create_directories(a.base / "Elsewhere");
            // The link has a clip's name but leads to a folder. is_regular_file follows links and
            // gives false for it, so the check at the end expects its path unchanged.
            fs::create_symlink(a.base / "Elsewhere", folder + "/dir.mp4");
            // gone.mp4 and con.mp4 are never created, only listed. They share their folder with
            // m.mp4, which is packed, so a rewrite of the whole folder would wrongly move them
            // too.
            for (const char* n : {"gone.mp4", "con.mp4", "dir.mp4"}) clips.push_back(folder + "/" + n);
            // Another clip of those names, packed, which the left-out ones must not be pointed at.
            write_file(a.base / "Other" / "gone.mp4", "another clip");
            clips.push_back((a.base / "Other" / "gone.mp4").string());
        }
        std::string videos, files;
        // Each clip goes into both the content and the materials, so left-out files are known to
        // the pack in the same way as packed ones.
        for (const auto& v : clips) {
            videos += std::string(videos.empty() ? "" : ",") + "{'path':'" + v + "'}";
            files += std::string(files.empty() ? "" : ",") + "{'file_Path':'" + v + "'}";
        }
        a.make_draft("Trip",
                     dq("{'draft_fold_path':'" + draft.string() + "','videos':[" + videos + "],'audios':[{'path':'" +
                        voice + "'}],'materials':{'texts':[" + fonts + "]}}"),
                     dq("{'draft_materials':[{'value':[" + files + "]}]}"));

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        QCOMPARE(clip::transfer::pack_drafts(store_a, pack, ra).paths.size(), std::size_t(1));

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = clip::transfer::scan_for_drafts(pack.export_dir, store_b.list(clip::kDraftRoots));
        QCOMPARE(import.group.size(), std::size_t(1));
        fs::create_directories(import.media_dir);
        QCOMPARE(clip::transfer::import_drafts(store_b, import, rb).paths.size(), std::size_t(1));

        const fs::path db = b.draft_root / "Trip";
        const auto before = strings_of(read_file(draft / "draft_content.json"));
        const auto after = strings_of(read_file(db / "draft_content.json"));
        QCOMPARE(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            const std::string& was = before[i];
            const std::string& now = after[i];
            // The draft folder is tested first, because as a folder it would otherwise reach the
            // last branch and be expected unchanged.
            if (was == draft.string()) QCOMPARE(now, db.string());
            else if (fs::is_regular_file(was)) {
                // The hosts are siblings in this test, so the second machine's base is enough to
                // tell that a path has moved. Both strings are put into the failure message to
                // show where the path went.
                QVERIFY2(now.starts_with(b.base.string()) && fs::is_regular_file(now), (was + " -> " + now).c_str());
                QCOMPARE(read_file(now), read_file(was));
            } else QCOMPARE(now, was);
        }
    }

    // A material that is missing when packing does not stop the pack or the import; both finish
    // with their normal closing status, and each names the file in exactly one message box.
    void deleted_media_is_named_by_pack_and_import()
    {
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first"), b(base / "second");
        a.write_config();
        b.write_config();
        const std::string kept = (a.base / "Shoot" / "a.mp4").string(), gone = (a.base / "Shoot" / "b.mp4").string();
        write_file(kept, "a");
        // The content is an empty object, so the missing file can only be known from the
        // materials.
        const fs::path draft = a.make_draft(
            "Trip", "{}", dq("{'draft_materials':[{'value':[{'file_Path':'" + kept + "'},{'file_Path':'" + gone + "'}]}]}"));

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        fs::create_directories(pack.export_dir);
        pack.group = {draft.string()};
        const auto packages = clip::transfer::pack_drafts(store_a, pack, ra);
        // The status says that packing the drafts has finished.
        QCOMPARE(ra.last_status(), std::string("草稿打包完毕！"));
        QCOMPARE(ra.boxes.size(), std::size_t(1));
        QCOMPARE(ra.boxes[0].kind, std::string("warning"));
        QVERIFY2(ra.boxes[0].text.find(gone) != std::string::npos, ra.boxes[0].text.c_str());
        // The list travels in the package's config.ini, with keys counted from 1; the single
        // missing file is therefore entry 1. The line breaks around it make this an exact match of
        // the whole entry.
        QVERIFY(read_file(fs::path(packages.paths.at(0)) / "config.ini").find("[missing_media]\n1 = " + gone + "\n") !=
                std::string::npos);

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        fs::create_directories(import.media_dir);
        import.group = {packages.paths[0] + "/Trip"};
        const auto imported = clip::transfer::import_drafts(store_b, import, rb);
        // Never pointed into the media folder, where another clip of its name could be.
        const std::string now = gone;
        // Checked before the entry is read by index; the clip that was packed must not be listed.
        QCOMPARE(imported.skipped.size(), std::size_t(1));
        QCOMPARE(imported.skipped[0].path, now);
        QCOMPARE(rb.boxes.size(), std::size_t(1));
        QVERIFY2(rb.boxes[0].text.find(now) != std::string::npos, rb.boxes[0].text.c_str());
        QCOMPARE(rb.last_status(), std::string("导入完成！"));
    }

    // A media copy cancelled at the pack leaves a package that says so:
    // the check calls it incomplete, naming the files, and so does the import.
    void cancelled_media_copy_makes_an_incomplete_package()
    {
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first"), b(base / "second");
        a.write_config();
        b.write_config();
        const std::string kept = (a.base / "Shoot" / "a.mp4").string(), big = (a.base / "Shoot" / "big.mov").string();
        write_file(kept, "a");
        write_file(big, "big");
        const fs::path draft = a.make_draft(
            "Trip", dq("{'v':'" + big + "'}"),
            dq("{'draft_materials':[{'value':[{'file_Path':'" + kept + "'},{'file_Path':'" + big + "'}]}]}"));
        // Reports like its base, but asks for a stop by returning false as soon as the progress
        // names something in the folder of the big clip. Both clips lie in that folder, so either
        // one triggers it.
        struct CancelsBig : FakeReporter {
            std::string big;
            bool progress(const clip::CopyProgress& p) override
            {
                // The base is called first so that it still sees the progress, and its own answer
                // to stop is respected.
                return FakeReporter::progress(p) && !p.current.starts_with(fs::path(big).parent_path().string());
            }
        } ra;
        // Set before the pack starts, because progress works out the folder from it on every call.
        ra.big = big;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        const auto packages = clip::transfer::pack_drafts(store_a, pack, ra);
        // Cancelling the media copy does not discard the package; the draft itself is still in it
        // and can be imported.
        QCOMPARE(packages.paths.size(), std::size_t(1));
        const std::string pkg = packages.paths[0];
        QVERIFY(!fs::exists(fs::path(pkg) / "meta" / "big.mov"));

        FakeReporter rv;
        const auto check = clip::transfer::verify_package(pkg, (base / "scratch").string(), rv);
        QVERIFY(check.has_manifest);
        // Cancelled files are not counted as problems: the check lists them separately, so a
        // stopped copy can be told from a damaged package.
        QVERIFY(check.problems.empty());
        // The media go as one batch: the cancel stopped both.
        QCOMPARE(check.cancelled, (std::vector<std::string>{kept, big}));

        // Both hosts share one disk, so the original paths would otherwise still lead to real
        // files during the import.
        fs::remove_all(a.base / "Shoot");  // the other machine has no such folder
        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        fs::create_directories(import.media_dir);
        import.group = {pkg + "/Trip"};
        const auto imported = clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(imported.paths.size(), std::size_t(1));
        // The draft arrives, yet the result is marked as not complete, so callers must not take a
        // filled paths list as full success.
        QVERIFY(!imported.complete());
        const std::string status = rb.last_status();
        // The status reads "draft package ... is not complete" and has to give both the package's
        // path and the name of the missing file.
        QVERIFY2(status.find("草稿包 " + pkg + " 不完整") != std::string::npos && status.find("big.mov") != std::string::npos,
                 status.c_str());
        // The missing clip keeps its path and is named as missing.
        QCOMPARE(read_file(b.draft_root / "Trip" / "draft_content.json"), dq("{'v':'" + big + "'}"));
        bool named = false;
        // Searches the whole list, as other files of the cancelled copy may be listed besides this
        // one.
        for (const auto& s : imported.skipped) named = named || s.path == big;
        QVERIFY(named);
    }

    // Imports one package twice, first as a zip and then as a folder, and expects the same draft
    // and media trees. The folder's result is measured against the zip's, so the zip goes first
    // and its trees are kept in memory.
    void zip_imports_like_the_folder()
    {
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first"), b(base / "second");
        a.write_config();
        b.write_config();
        const std::string clip1 = (a.base / "Shoot" / "a.mp4").string();
        write_file(clip1, "video-a");
        const fs::path draft = a.make_draft("Trip", dq("{'videos':[{'path':'" + clip1 + "'}]}"),
                                            dq("{'draft_materials':[{'value':[{'file_Path':'" + clip1 + "'}]}]}"));
        write_file(draft / "textReading" / "v.wav", "wav");

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        fs::create_directories(pack.export_dir);
        pack.group = {draft.string()};
        // at() throws when the list is empty, so a failed pack ends the test here instead of going
        // on with a wrong path.
        const std::string pkg = clip::transfer::pack_drafts(store_a, pack, ra).paths.at(0);
        const std::string zip = (base / "mail" / "Trip-package.zip").string();
        // The zip gets a folder of its own, so the scan cannot find the unzipped package in carry
        // as well.
        fs::create_directories(base / "mail");
        QVERIFY(clip::transfer::write_zip(pkg, zip, ra));
        // Kept to prove later that the import only reads the zip.
        const std::string zip_bytes = read_file(zip);

        clip::PathManager store_b(b.workdir, b.desktop.string());
        const fs::path metas = b.cache / "metas";
        fs::create_directories(metas);
        // The scan of a folder finds the zip; so does naming the zip itself.
        QCOMPARE(clip::transfer::scan_for_drafts((base / "mail").string(), store_b.list(clip::kDraftRoots)),
                 clip::DraftGroup{zip});
        QCOMPARE(clip::transfer::scan_for_drafts(zip, {}), clip::DraftGroup{zip});

        // A new reporter is made for each call, so the status belongs to this import alone. A
        // failed QCOMPARE returns from the lambda only: the failure is recorded, but the test goes
        // on after the call.
        auto import = [&](const std::string& entry) {
            FakeReporter rb;
            clip::transfer::ImportOptions o;
            o.media_dir = metas.string();
            o.group = {entry};
            const auto imported = clip::transfer::import_drafts(store_b, o, rb);
            QCOMPARE(imported.paths, std::vector<std::string>{(b.draft_root / "Trip").string()});
            QCOMPARE(rb.last_status(), std::string("导入完成！"));
        };
        import(zip);
        QCOMPARE(read_file(zip), zip_bytes);  // the zip is never changed
        std::vector<std::string> names;
        // Any temporary folder left by unpacking would appear beside Trip and make the list
        // longer.
        for (const auto& e : fs::directory_iterator(metas)) names.push_back(e.path().filename().string());
        QCOMPARE(names, std::vector<std::string>{"Trip"});  // the unpacked folder is gone
        // Both trees must be read before the folders are removed for the second import.
        const auto draft_tree = testutil::tree_of(b.draft_root / "Trip");
        const auto media_tree = testutil::tree_of(metas / "Trip");
        QVERIFY(draft_tree.at("draft_content.json").find(metas.string() + "/Trip/a.mp4") != std::string::npos);

        // The draft and its media are both removed so that the second import meets no existing
        // Trip and lands under the same names; otherwise the paths and trees could not be equal.
        fs::remove_all(b.draft_root / "Trip");
        fs::remove_all(metas / "Trip");
        import(pkg + "/Trip");
        QCOMPARE(testutil::tree_of(b.draft_root / "Trip"), draft_tree);
        QCOMPARE(testutil::tree_of(metas / "Trip"), media_tree);
    }

    // Names that a settings file, a zip or another system would change or
    // read apart. Each clip comes back as itself beside a clip of the same
    // name from another folder, one named as the first is made to travel,
    // and the path that a backslash name would be mistaken for.
    void names_travel_data()
    {
        QTest::addColumn<QString>("folder");  // the first clip's folder, under Shoot
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("zip");
        // Each name is tried as a folder package and as a zip. The suffix keeps the row names
        // distinct.
        for (const bool zip : {false, true}) {
            const char* how = zip ? ", zipped" : "";
            QTest::newRow(qPrintable(QString("colon") + how)) << "A" << "2023-05-01 10:30:00.mp4" << zip;
            QTest::newRow(qPrintable(QString("trailing blank") + how)) << "A" << "x.mp4 " << zip;
            QTest::newRow(qPrintable(QString("leading blank") + how)) << "A" << " x.mp4" << zip;
            QTest::newRow(qPrintable(QString("backslash") + how)) << "A" << "a\\b.mp4" << zip;
            QTest::newRow(qPrintable(QString("device name") + how)) << "A" << "con.mp4" << zip;
            QTest::newRow(qPrintable(QString("folder with a trailing blank") + how)) << "A " << "c.mp4" << zip;
            // The folder's name ends in a comma and has a subfolder. In a list of absolute paths
            // joined by commas, Shoot/A,/B looks like two entries, one ending in Shoot/A and one
            // being /B.
            QTest::newRow(qPrintable(QString("folder that a list splits") + how)) << "A,/B" << "c.mp4" << zip;
            // The form of our own work in progress, which copies pass over.
            QTest::newRow(qPrintable(QString("temporary name") + how))
                << "A" << ".cliptessa-99999-0badc0de-00000000deadbeef.part" << zip;
        }
    }
    void names_travel()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, zip);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first"), b(base / "second");
        a.write_config();
        b.write_config();

        const fs::path shoot = a.base / "Shoot";
        const std::string first = (shoot / folder.toStdString()).string() + "/" + name.toStdString();
        std::string mistaken = first;  // what a backslash would read as
        // For a\b.mp4 in folder A this gives A/a/b.mp4. Names without a backslash come out
        // unchanged, and the extra clip is then left out below, since it would be the same file
        // listed twice.
        std::replace(mistaken.begin(), mistaken.end(), '\\', '/');
        // Two rivals come before the clip under test: the same name from folder Z, and in folder Y
        // a clip already called what travelling_name makes of that name. A renaming that does not
        // look at names already taken would put two clips in one place.
        std::vector<std::string> clips{(shoot / "Z").string() + "/" + name.toStdString(),
                                       (shoot / "Y" / clip::transfer::travelling_name(name.toStdString())).string()};
        if (mistaken != first) clips.push_back(mistaken);
        clips.push_back(first);  // last: its folder ends the joined folder list
        // The one clip of its name: only the folder list brings it home.
        clips.push_back((shoot / folder.toStdString() / "only here.mp4").string());
        // The Qt classes escape backslashes, which the single-quote helper does not.
        QJsonArray videos, materials;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            // The content holds the clip's number, so every file differs and a swap of any two is
            // seen in the bytes.
            write_file(clips[i], "clip " + std::to_string(i));
            videos.append(QJsonObject{{"path", QString::fromStdString(clips[i])}});
            materials.append(QJsonObject{{"file_Path", QString::fromStdString(clips[i])}});
        }
        const QJsonObject meta{{"draft_materials", QJsonArray{QJsonObject{{"value", materials}}}}};
        const fs::path draft = a.make_draft("Trip", QJsonDocument(QJsonObject{{"videos", videos}}).toJson().toStdString(),
                                            QJsonDocument(meta).toJson().toStdString());

        FakeReporter ra;
        ra.fallback = {clip::ConflictAnswer::Cancel, false};  // no question is expected
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        pack.zip = zip;
        clip::transfer::pack_drafts(store_a, pack, ra);
        // All clashes must be solved by choosing other names, without asking the user.
        QVERIFY(ra.conflicts.empty());
        // The normal closing status is required, so a clip with an unusual name may not be dropped
        // along the way.
        QCOMPARE(ra.last_status(), std::string("草稿打包完毕！"));

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = clip::transfer::scan_for_drafts((base / "carry").string(), store_b.list(clip::kDraftRoots));
        // Folder or zip, the carry folder must yield exactly one entry.
        QCOMPARE(import.group.size(), std::size_t(1));
        fs::create_directories(import.media_dir);
        clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(rb.last_status(), std::string("导入完成！"));

        // Each clip names a file of the second machine with its own bytes.
        const auto now = strings_of(read_file(b.draft_root / "Trip" / "draft_content.json"));
        // The content holds no strings but the clip paths, so position i in the result belongs to
        // clips[i].
        QCOMPARE(now.size(), clips.size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            // Only the folder is fixed; the file name may have been changed for the journey, and
            // the bytes decide whether it is the right clip.
            QVERIFY2(now[i].starts_with(import.media_dir + "/Trip/"), now[i].c_str());
            QVERIFY2(fs::is_regular_file(now[i]), now[i].c_str());
            QCOMPARE(read_file(now[i]), read_file(clips[i]));
        }
        // Every place in the media folder is one that Windows and a zip keep as it is.
        for (const auto& e : fs::recursive_directory_iterator(fs::path(import.media_dir) / "Trip")) {
            const std::string n = e.path().filename().string();
            // The walk returns folders as well as files, so names of subfolders are held to the
            // same rule.
            QVERIFY2(clip::transfer::name_travels(n), n.c_str());
        }
    }

    // A zip made by the compressed folders of a Chinese Windows: names in
    // code page 936, no UTF-8 flag.
    void zip_of_a_chinese_windows_imports()
    {
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        // Only the importing host exists. The old paths start with D:/ and are known to the import
        // from the package's config.ini alone.
        testutil::HostEnv b(base / "second");
        b.write_config();
        const std::string gbk_draft = "\xc2\xc3\xd0\xd0";                           // 旅行
        // The second byte of the first character is 0x5c, the code of a backslash in ASCII. The
        // name must be decoded before backslashes are treated as separators, or it would be cut in
        // the middle of that character.
        const std::string gbk_clip = "\x81\x5c\xb3\xb5 \xcb\xd8\xb2\xc4.mp4";       // 乗车 素材.mp4
        // The JSON is UTF-8 while the entry names in the zip are code page 936, so the clip is
        // matched only after the names are decoded.
        const std::string content = dq("{'videos':[{'path':'D:/素材/乗车 素材.mp4'}],'draft':'D:/Drafts/旅行'}");
        const std::string zip = (base / "in" / "旅行.zip").string();
        // Lays out a package by hand: settings with the old folders and Windows line endings, the
        // draft folder and the meta folder. Folder entries end in a slash and have no content.
        testutil::write_raw_zip(
            zip, {{"config.ini", "[paths]\r\ndraft_path = D:/Drafts\r\ncache_path = D:/Cache\r\nequip_path = D:/Res\r\n"
                                 "meta_path = D:/素材/乗车 素材.mp4\r\nmeta_path_simp = D:/素材\r\n\r\n"},
                  {gbk_draft + "/", ""},
                  {gbk_draft + "/draft_content.json", content},
                  {gbk_draft + "/draft_meta_info.json", dq("{'draft_materials':[{'value':[{'file_Path':'D:/素材/乗车 素材.mp4'}]}]}")},
                  {gbk_draft + "/draft_agency_config.json", "{}"},
                  {"meta/", ""},
                  {"meta/" + gbk_clip, "the clip"}});

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        fs::create_directories(import.media_dir);
        import.group = clip::transfer::scan_for_drafts((base / "in").string(), store_b.list(clip::kDraftRoots));
        // Finding the zip already requires reading it well enough to see a package in it, before
        // anything is unpacked.
        QCOMPARE(import.group, clip::DraftGroup{zip});
        clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(rb.last_status(), std::string("导入完成！"));

        // The draft's folder and the clip both carry their decoded names, which also appear in the
        // rewritten JSON below.
        const std::string clip_now = import.media_dir + "/旅行/乗车 素材.mp4";
        QCOMPARE(read_file(clip_now), std::string("the clip"));
        // Both Windows paths are replaced: the clip's by its place in the media folder, and
        // D:/Drafts/旅行 by the draft folder on this host.
        QCOMPARE(read_file(b.draft_root / "旅行" / "draft_content.json"),
                 dq("{'videos':[{'path':'" + clip_now + "'}],'draft':'" + (b.draft_root / "旅行").string() + "'}"));
    }

private:
    // The string values of a JSON text, in document order.
    static std::vector<std::string> strings_of(const std::string& json)
    {
        std::vector<std::string> out;
        // A std::function is used so that the lambda can call itself through the captured name.
        // Only values are collected: keys, numbers, booleans and nulls are passed over.
        std::function<void(const QJsonValue&)> walk = [&](const QJsonValue& v) {
            if (v.isString()) out.push_back(v.toString().toStdString());
            else if (v.isArray())
                for (const auto& e : v.toArray()) walk(e);
            else if (v.isObject())
                for (const auto& e : v.toObject()) walk(e);
        };
        // A text that cannot be parsed gives a null document, which is read as an empty object and
        // yields no strings.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
        walk(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
        return out;
    }
};

// Runs the private slots with a QCoreApplication, so no display is needed. The moc output is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
