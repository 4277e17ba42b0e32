// The check before a pack or an import writes: targets are given a file
// system's kind and free space through the platform's hook, so that a FAT32
// stick or a full disk needs no mount.
#include "core/platform/volumeinfo.h"
#include "core/reporter.h"
#include "fakereporter.h"
#include "host/pathmanager.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/preflight.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using clip::platform::VolumeInfo;
using clip::platform::VolumeKind;
using testutil::write_file;

namespace {

// 1 << 50 bytes is 1 PiB, the default free space, so a case about names, kinds or path lengths
// cannot trip over a lack of room.
constexpr std::uint64_t kPlenty = std::uint64_t(1) << 50;

// Builds the answer the platform hook gives for a path. The type text is taken from the kind so
// the two cannot disagree, and free_known is set so that the free figure counts as a real one.
VolumeInfo volume(VolumeKind kind, std::uint64_t free = kPlenty, std::uint32_t name_max = 255)
{
    VolumeInfo v;
    v.kind = kind;
    v.type = clip::platform::kind_name(kind);
    v.free_bytes = free;
    v.free_known = true;
    v.name_max = name_max;
    return v;
}

// Lists direct children only, in whatever order the file system returns them. An error ends the
// listing quietly, so a folder that does not exist gives the same empty result as one with nothing
// in it.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Paths go into the JSON unescaped, so callers must pass ones without quotes or backslashes. For
// /a and /b the value array becomes [{"file_Path":"/a"},{"file_Path":"/b"}]; no paths at all leave
// it as [], a draft that refers to no media.
std::string meta_json(const std::vector<std::string>& paths)
{
    std::string v;
    for (const auto& p : paths) v += std::string(v.empty() ? "" : ",") + R"({"file_Path":")" + p + R"("})";
    return R"({"draft_materials":[{"value":[)" + v + "]}]}";
}

}  // namespace

// Each case builds a Fixture, gives the target folder a made-up volume, then calls either the
// check alone (preflight_pack) or a whole run (pack_drafts, import_drafts). The check alone shows
// what would be planned or refused; a whole run shows that a refusal also stops the work before it
// leaves anything in the target.
class TestPreflight : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Incremented before use, so every Fixture gets its own folder (1, 2, 3 and so on) under tmp_.
    // Data rows and loop passes therefore never see each other's files.
    int case_ = 0;

    // Member order matters: env is built first, because the store is made from its workdir and
    // desktop. The out folder exists and is empty from the start, which is what lets refusal()
    // treat anything found there as written by the run.
    struct Fixture {
        testutil::HostEnv env;
        std::unique_ptr<clip::PathManager> store;
        fs::path media, out;
        explicit Fixture(const fs::path& base) : env(base)
        {
            env.write_config();
            store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
            media = env.base / "素材";
            out = env.base / "stick";
            fs::create_directories(out);
        }
        // Returns the path as text, ready for meta_json, which is how a draft comes to refer to a
        // file lying outside its own folder.
        std::string clip(const std::string& name, const std::string& content)
        {
            write_file(media / name, content);
            return (media / name).string();
        }
        clip::transfer::PackOptions pack(const fs::path& draft, bool zip = false) const
        {
            clip::transfer::PackOptions o;
            o.export_dir = out.string();
            o.group = {draft.string()};
            o.zip = zip;
            return o;
        }
    };
    // The Fixture is returned as a temporary and constructed directly in the caller's variable, so
    // it never has to be moved or copied.
    Fixture fixture() { return Fixture(fs::path(tmp_.path().toStdString()) / std::to_string(++case_)); }

    // The run's refusal, with nothing written to the target.
    static std::string refusal(Fixture& f, const clip::transfer::PackOptions& o)
    {
        // The two other results, "written: ..." and "not refused", contain none of the wording the
        // tests look for, so they fail the check and show up as its message. A cancelled run
        // returns normally and so counts as not refused. Exceptions other than OperationError pass
        // through and fail the test.
        FakeReporter rep;
        try {
            clip::transfer::pack_drafts(*f.store, o, rep);
        } catch (const clip::OperationError& e) {
            if (!names_in(f.out).empty()) return "written: " + names_in(f.out).front();
            return e.cause();
        }
        return "not refused";
    }

private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }
    // Qt Test runs this after every test function and every data row, even a failed one, so a
    // volume or long-path setting given by one case does not reach the next.
    void cleanup()
    {
        clip::platform::give_volume_info({}, {});
        clip::platform::give_long_paths(std::nullopt);
    }

    // Qt Test pairs this with the function of the same name without _data and runs that function
    // once per row.
    void pack_without_room_is_refused_before_writing_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("zip") << true;
    }
    void pack_without_room_is_refused_before_writing()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        // 200000 bytes against 100000 free cannot fit. One repeated letter would compress to
        // almost nothing, yet the zip row must be refused too, so the estimate may not count on
        // compression.
        const std::string clip = f.clip("a.mp4", std::string(200000, 'v'));
        const fs::path draft = f.env.make_draft("Trip", "{}", meta_json({clip}));
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind::Other, 100000));
        const std::string cause = refusal(f, f.pack(draft, zip));
        QVERIFY2(cause.find("磁盘空间不足") != std::string::npos, cause.c_str());
        // The expected figure goes through the same size_text helper, so the test does not depend
        // on how sizes are rounded or which unit is chosen.
        QVERIFY2(cause.find("可用 " + clip::size_text(100000)) != std::string::npos, cause.c_str());
        QVERIFY2(cause.find("需要 ") != std::string::npos && cause.find(f.out.string()) != std::string::npos,
                 cause.c_str());
    }

    void room_for_it_is_no_problem()
    {
        Fixture f = fixture();
        const fs::path draft = f.env.make_draft("Trip", "{}", meta_json({f.clip("a.mp4", "v")}));
        // 64 << 20 is 64 MiB, far above the one-byte clip plus any margin the check keeps; FAT32
        // by itself must not be a reason to refuse.
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind::Fat32, std::uint64_t(64) << 20));
        FakeReporter rep;
        const auto made = clip::transfer::pack_drafts(*f.store, f.pack(draft), rep);
        QCOMPARE(made.paths.size(), std::size_t(1));
        // The check is a step of its own in the progress reports.
        QVERIFY(std::find(rep.steps.begin(), rep.steps.end(), clip::ProgressStep::Check) != rep.steps.end());
    }

    // Tight: the files fit, the margin does not. Asked; "取消" writes nothing, "继续" packs.
    void tight_space_asks()
    {
        // Both passes run inside one test function, so cleanup() does not come between them; the
        // second pass is independent because its Fixture has a new out path.
        for (const bool go_on : {false, true}) {
            Fixture f = fixture();
            const fs::path draft = f.env.make_draft("Trip", "{}", meta_json({f.clip("a.mp4", std::string(300000, 'v'))}));
            clip::platform::give_volume_info(f.out.string(), volume(VolumeKind::Other, 600000));
            FakeReporter rep;
            // The answer is queued before the run, since the question is asked in the middle of
            // pack_drafts.
            rep.confirms.push_back(go_on);
            const auto result = clip::transfer::pack_drafts(*f.store, f.pack(draft), rep);
            // The count is compared first because a failed QCOMPARE leaves the function, which
            // keeps boxes[0] from being read when no box was shown.
            QCOMPARE(rep.boxes.size(), std::size_t(1));
            QCOMPARE(rep.boxes[0].kind, std::string("confirm"));
            QVERIFY2(rep.boxes[0].text.find("剩余空间很紧") != std::string::npos, rep.boxes[0].text.c_str());
            QCOMPARE(result.paths.size(), std::size_t(go_on ? 1 : 0));
            QCOMPARE(names_in(f.out).size(), std::size_t(go_on ? 1 : 0));
            QCOMPARE(result.cancelled, !go_on);
        }
    }

    // A clip of 4 GiB or more (a sparse file: no data on the disk) cannot be
    // held by FAT32: refused at the check, naming the file and the limit.
    // A media file over 4 GiB travels onto FAT32 in pieces, a zip package as
    // volumes: the check plans those and passes. A file of the draft folder
    // itself travels whole, so FAT32 cannot hold it: refused, named.
    void clip_over_4_gib_on_fat32_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::addColumn<bool>("in_draft");
        QTest::addColumn<bool>("refused");
        // The kind travels as an int, a type the test table already knows how to store, and is
        // cast back to VolumeKind where it is used.
        QTest::addColumn<int>("kind");
        QTest::newRow("media, folder, FAT32") << false << false << false << int(VolumeKind::Fat32);
        QTest::newRow("media, zip, FAT32") << true << false << false << int(VolumeKind::Fat32);
        QTest::newRow("draft file, folder, FAT32") << false << true << true << int(VolumeKind::Fat32);
        QTest::newRow("media, folder, exFAT") << false << false << false << int(VolumeKind::ExFat);
    }
    void clip_over_4_gib_on_fat32()
    {
        QFETCH(bool, zip);
        QFETCH(bool, in_draft);
        QFETCH(bool, refused);
        QFETCH(int, kind);
        Fixture f = fixture();
        const std::string big = f.clip("big.mp4", "");
        // 4294967297 bytes, while the largest file FAT32 can hold is 4294967295. The file is
        // created empty and then extended, so no content has to be written.
        fs::resize_file(big, (std::uint64_t(4) << 30) + 1);
        const fs::path draft = f.env.make_draft("Trip", "{}", meta_json(in_draft ? std::vector<std::string>{} : std::vector<std::string>{big}));
        // The draft folder must exist before the file can move into it. Moved there, the clip is
        // part of the draft itself, and the metadata above lists no media.
        if (in_draft) fs::rename(big, draft / "big.mp4");
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind(kind)));
        FakeReporter rep;
        // Only the check runs here: actually packing the rows that pass would write over 4 GiB.
        // Its planned writes are inspected instead.
        const auto check = clip::transfer::preflight_pack(*f.store, f.pack(draft, zip), rep);
        QCOMPARE(check.failed(), refused);
        if (!refused) {
            // For exFAT, passing the check is all that is asserted; splitting is expected only on
            // FAT32.
            if (kind != int(VolumeKind::Fat32)) return;
            bool parts = false;
            for (const auto& w : check.writes) {
                QVERIFY2(w.size < (std::uint64_t(4) << 30), w.path.c_str());
                // A name ending in .002 proves that a second piece is planned. In a folder package
                // it is the media file that is split, in a zip the archive.
                parts = parts || w.path.ends_with(zip ? ".zip.002" : "big.mp4.002");
            }
            QVERIFY(parts);
            return;
        }
        const std::string text = check.problem_text();
        QVERIFY2(text.find("big.mp4") != std::string::npos, text.c_str());
        QVERIFY2(text.find("FAT32 的单个文件必须小于 4.0 GiB") != std::string::npos, text.c_str());
        // And the run itself stops there.
        const std::string cause = refusal(f, f.pack(draft, zip));
        QVERIFY2(cause.find("FAT32") != std::string::npos, cause.c_str());
    }

    // Names inside the draft that FAT32 cannot hold, or keeps apart only by
    // case, are all named at once; the same draft packs onto ext4.
    void names_the_target_cannot_hold_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refused");
        QTest::newRow("FAT32") << int(VolumeKind::Fat32) << true;
        QTest::newRow("NTFS") << int(VolumeKind::Ntfs) << true;
        QTest::newRow("ext4") << int(VolumeKind::Other) << false;
    }
    void names_the_target_cannot_hold()
    {
        QFETCH(int, kind);
        QFETCH(bool, refused);
        Fixture f = fixture();
        // The five names written below need a test machine whose file system tells case apart and
        // allows a colon; elsewhere the pairs would collapse into one file each.
        const fs::path draft = f.env.make_draft("Trip");
        write_file(draft / "a:b.json", "{}");
        write_file(draft / "Cover.png", "1");
        write_file(draft / "cover.png", "2");
        // A pair outside ASCII, which a comparison that folds only A to Z would miss.
        write_file(draft / "Ä.txt", "3");
        write_file(draft / "ä.txt", "4");
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind(kind)));
        FakeReporter rep;
        const auto check = clip::transfer::preflight_pack(*f.store, f.pack(draft), rep);
        QCOMPARE(check.failed(), refused);
        if (!refused) return;
        const std::string text = check.problem_text();
        QVERIFY2(text.find("a:b.json：名称含有字符“:”") != std::string::npos, text.c_str());
        // Either spelling may be the one reported, depending on the order the folder is read in,
        // so only the shared "over.png" is matched. The next check accepts both spellings for the
        // same reason.
        QVERIFY2(text.find("只有大小写不同") != std::string::npos && text.find("over.png") != std::string::npos,
                 text.c_str());
        QVERIFY2(text.find("“Ä.txt”") != std::string::npos || text.find("“ä.txt”") != std::string::npos, text.c_str());
        // Five names make three lines: one for the colon and one for each pair, with no newline
        // after the last.
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(2));  // three problems, one list
        QVERIFY(refusal(f, f.pack(draft)).find("a:b.json") != std::string::npos);
    }

    // A name over the file system's limit once the package's suffix and stamp are added.
    void long_names()
    {
        Fixture f = fixture();
        const fs::path draft = f.env.make_draft(std::string(60, 'n'));
        // The limit is in bytes. 60 letters plus "-收集的草稿-", 17 bytes in UTF-8, make 77, so a stamp
        // of four bytes or more passes 80. Counted in characters the same name would be only 67
        // before the stamp. The draft's own name fits.
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind::Other, kPlenty, 80));
        FakeReporter rep;
        const auto check = clip::transfer::preflight_pack(*f.store, f.pack(draft), rep);
        QVERIFY(check.failed());
        QVERIFY2(check.problem_text().find("-收集的草稿-") != std::string::npos, check.problem_text().c_str());
        QVERIFY2(check.problem_text().find("单个名称 80 字节的上限") != std::string::npos, check.problem_text().c_str());
    }

    // Where Windows' long paths are off, a whole path over 260 characters.
    void long_paths_where_they_are_off()
    {
        Fixture f = fixture();
        const fs::path draft = f.env.make_draft("Trip");
        // 120 + 1 + 120 + 1 + 6 is 248 characters inside the draft, and the export folder's path
        // in front takes the whole over 260. Each single name stays below 255, so only the total
        // length can be at fault.
        write_file(draft / std::string(120, 'd') / std::string(120, 'e') / "x.json", "{}");
        clip::platform::give_volume_info(f.out.string(), volume(VolumeKind::Other));
        FakeReporter rep;
        // The same pack must pass first, so that the refusal below can come only from switching
        // long paths off.
        QVERIFY(!clip::transfer::preflight_pack(*f.store, f.pack(draft), rep).failed());
        clip::platform::give_long_paths(false);
        const auto check = clip::transfer::preflight_pack(*f.store, f.pack(draft), rep);
        QVERIFY(check.failed());
        QVERIFY2(check.problem_text().find("260 个字符上限") != std::string::npos, check.problem_text().c_str());
    }

    // The import's draft and media go to their own file systems; the media's
    // lacks room (a zipped package is unpacked there too).
    void import_whose_media_target_lacks_room_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("zip") << true;
    }
    void import_whose_media_target_lacks_room()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        const fs::path draft = f.env.make_draft("Trip", "{}", meta_json({f.clip("a.mp4", std::string(500000, 'v'))}));
        FakeReporter rep;
        const std::string pkg = clip::transfer::pack_drafts(*f.store, f.pack(draft, zip), rep).paths.at(0);
        // With the original gone, anything found in the draft root afterwards must have come from
        // the import.
        fs::remove_all(draft);
        const fs::path media_dir = f.env.base / "media";
        clip::platform::give_volume_info(media_dir.string(), volume(VolumeKind::ExFat, 200000));
        // The draft's target has ample room, so the refusal must name the media folder and leave
        // this one out, which the second check on the cause confirms.
        clip::platform::give_volume_info(f.env.draft_root.string(), volume(VolumeKind::Other));
        clip::transfer::ImportOptions o;
        o.media_dir = media_dir.string();
        // A zip is handed over as the package file itself, a folder package as the draft folder
        // inside it.
        o.group = {zip ? pkg : pkg + "/Trip"};
        FakeReporter r;
        try {
            clip::transfer::import_drafts(*f.store, o, r);
            QFAIL("imported without room for its media");
        } catch (const clip::OperationError& e) {
            QVERIFY2(e.cause().find(media_dir.string() + "（exFAT）：磁盘空间不足") != std::string::npos, e.cause().c_str());
            QVERIFY2(e.cause().find(f.env.draft_root.string()) == std::string::npos, e.cause().c_str());
        }
        // The media folder never existed, so the check has to judge a target that is still to be
        // made, and the refused import must not create it. The draft root must hold no
        // half-finished leftovers under any name either.
        QVERIFY(!fs::exists(media_dir));
        QVERIFY(!fs::exists(f.env.draft_root / "Trip"));
        QVERIFY(names_in(f.env.draft_root).empty());
    }

    // The real file system of a temporary folder, as the system says.
    void asks_the_system()
    {
        // None of the last three folders exist, so the query has to answer for a path that is yet
        // to be created.
        const auto v = clip::platform::volume_info(tmp_.path().toStdString() + "/not/yet/made");
        QVERIFY(v);
        QVERIFY(v->free_known);
        QVERIFY(!v->type.empty());
        QVERIFY(!v->id.empty());
    }
};

// The moc output is included after this line because a Q_OBJECT class defined in a source file
// needs its generated code in the same translation unit.
QTEST_MAIN(TestPreflight)
#include "tst_preflight.moc"
