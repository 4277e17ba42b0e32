// Media files larger than the target allows travel in pieces: planned,
// written at the pack, joined and checked at the import, checked by verify.
#include "host/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "transfer/pieces.h"
#include "transfer/preflight.h"
#include "transfer/verify.h"
#include "core/platform/volumeinfo.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <random>
#include <set>

namespace fs = std::filesystem;
using clip::transfer::MetaPlace;
using testutil::read_file;
using testutil::write_file;

namespace {

// Being 64 bits wide, it keeps products such as 1024 * 1024 * kMiB from overflowing int.
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// Bytes that differ from piece to piece, so that a piece in the wrong place shows.
std::string noise(std::size_t size, unsigned seed)
{
    // The standard fixes what mt19937 gives for a seed, so the same size and seed give the same
    // bytes on every run and a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

std::string meta_json(const std::vector<std::string>& paths)
{
    // Paths go in without JSON escaping, so they must hold no quotes or backslashes. Two paths /a
    // and /b give the value list {"file_Path":"/a"},{"file_Path":"/b"}.
    std::string v;
    for (const auto& p : paths) v += std::string(v.empty() ? "" : ",") + R"({"file_Path":")" + p + R"("})";
    return R"({"draft_materials":[{"type":0,"value":[)" + v + R"(]}]})";
}

std::vector<std::string> names_in(const fs::path& dir)
{
    // Names are relative to dir, with subfolders as a prefix such as 2/clip.mp4. Folders
    // themselves are left out, so an empty folder does not show. The iterator's order is
    // unspecified, hence the sort before callers compare with a fixed list.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records which steps the progress reports named.
struct StepsSeen : FakeReporter {
    std::set<clip::ProgressStep> steps;
    bool progress(const clip::CopyProgress& p) override
    {
        {
            // The mutex is the base class's. The inner block lets it go before
            // FakeReporter::progress is called, so the base method starts without this thread
            // holding it.
            std::lock_guard l(m);
            steps.insert(p.step);
        }
        return FakeReporter::progress(p);
    }
};

// One machine: its folders and a store over its config.ini.
struct Machine {
    // The order of the members matters: env is built first, its config.ini is written in the
    // constructor body, and then the store is made over it. On destruction the store goes before
    // env.
    testutil::HostEnv env;
    std::unique_ptr<clip::PathManager> store;
    explicit Machine(const fs::path& base) : env(base)
    {
        env.write_config();
        store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
    }
    fs::path media_dir() const { return env.cache / "metas"; }
};

}  // namespace

// Machine A packs and machine B imports, with the package passed between them in out_. The two
// have separate folders under one temporary folder, so a path that still pointed at A's media
// would differ from the one expected on B. Both are built anew for each test function and data
// row.
class TestPieces : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    std::unique_ptr<Machine> a_, b_;
    fs::path shoot_, out_;
    std::string big_, small_, twin_;  // the clip over the limit, one under it, one named like a piece

    fs::path base() const { return fs::path(tmp_.path().toStdString()); }

    // A draft on machine A with a 2.5 MiB clip, a small one, and a file from
    // another folder whose name is the clip's first piece; packed with a
    // limit of 1 MiB.
    fs::path pack_draft(bool zip = false)
    {
        big_ = (shoot_ / "clip.mp4").string();
        small_ = (shoot_ / "still.jpg").string();
        twin_ = (shoot_ / "other" / "clip.mp4.001").string();
        // With a limit of 1,048,576 bytes a piece holds at most 1,048,575. The clip's 2,621,440
        // bytes therefore make two full pieces and a last one of 524,290.
        write_file(big_, noise(5 * kMiB / 2, 1));
        write_file(small_, "still");
        // The clip and this file would both want meta/clip.mp4.001. The tests rely on the outcome:
        // this file keeps that name and the clip goes to folder 2.
        write_file(twin_, "not a piece");
        const fs::path draft = a_->env.make_draft("Trip", "{}", meta_json({big_, small_, twin_}));
        clip::transfer::PackOptions o;
        o.export_dir = out_.string();
        o.group = {draft.string()};
        o.zip = zip;
        o.split = kMiB;
        FakeReporter r;
        const auto made = clip::transfer::pack_drafts(*a_->store, o, r);
        // The QtTest check macros return without a value, so they cannot be used in a function
        // that returns a path. An empty path stands for failure instead, and callers check for it
        // before going on.
        if (made.paths.size() != 1) return {};
        return made.paths[0];
    }

    // Scans the package for drafts against machine B's draft roots and imports what was found.
    // Exceptions pass through to the caller, which the damage test depends on. The reporter is the
    // caller's, so that its last status can explain an import that was not complete.
    clip::RunResult import_from(const fs::path& package, FakeReporter& r)
    {
        clip::transfer::ImportOptions o;
        o.media_dir = b_->media_dir().string();
        o.group = clip::transfer::scan_for_drafts(package.string(), b_->store->list(clip::kDraftRoots));
        return clip::transfer::import_drafts(*b_->store, o, r);
    }

    // Nothing of the draft is published on machine B.
    void nothing_published()
    {
        // An import makes both a draft folder and a media folder named after the draft, so both
        // must be absent. A failed check here returns from this helper alone, though QtTest still
        // marks the test as failed.
        QVERIFY(!fs::exists(b_->env.draft_root / "Trip"));
        QVERIFY(!fs::exists(b_->media_dir() / "Trip"));
    }

private slots:
    // QtTest calls this before each test function and each data row. B's media folder is created
    // here, while out_ is just a path: tests that need that folder before a pack create it
    // themselves.
    void init()
    {
        QVERIFY(tmp_.isValid());
        a_ = std::make_unique<Machine>(base() / "a");
        b_ = std::make_unique<Machine>(base() / "b");
        fs::create_directories(b_->media_dir());
        shoot_ = base() / "a" / "shoot";
        out_ = base() / "out";
    }
    void cleanup()
    {
        // The stores go first, while their folders still exist. Then the temporary folder itself
        // is removed with all its contents and made again, because the next row builds its
        // machines under the same path.
        a_.reset();
        b_.reset();
        std::error_code ec;
        fs::remove_all(base(), ec);
        fs::create_directories(base());
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qulonglong>("bytes");  // 0: refused
        QTest::newRow("plain bytes") << "1048576" << qulonglong(kMiB);
        QTest::newRow("K") << "512K" << qulonglong(512 * 1024);
        QTest::newRow("M") << "100M" << qulonglong(100 * kMiB);
        QTest::newRow("G, lower case, B") << "4gb" << qulonglong(4 * 1024 * kMiB);
        QTest::newRow("GiB") << "2GiB" << qulonglong(2 * 1024 * kMiB);
        QTest::newRow("T") << "1T" << qulonglong(1024 * 1024 * kMiB);
        QTest::newRow("empty") << "" << qulonglong(0);
        QTest::newRow("no number") << "G" << qulonglong(0);
        QTest::newRow("unknown unit") << "4X" << qulonglong(0);
        QTest::newRow("fraction") << "1.5G" << qulonglong(0);
        QTest::newRow("negative") << "-1M" << qulonglong(0);
        // A piece must be smaller than the limit, so a limit of one byte would leave pieces of
        // zero bytes.
        QTest::newRow("one byte fits nothing") << "1" << qulonglong(0);
        // The number alone fits in 64 bits; multiplied by 2^40 it comes to about 1.1e23, far over
        // the maximum of about 1.8e19. The overflow has to be noticed, not wrapped round to some
        // smaller size.
        QTest::newRow("past 64 bits") << "99999999999T" << qulonglong(0);
    }
    void sizes()
    {
        QFETCH(QString, text);
        QFETCH(qulonglong, bytes);
        const auto got = clip::transfer::parse_size(text.toStdString());
        // A size of 0 in the table means that parse_size must return no value at all. For the
        // other rows value_or(0) makes a wrongly refused text show up as 0 in the failure message.
        if (bytes == 0) QVERIFY(!got);
        else QCOMPARE(got.value_or(0), std::uint64_t(bytes));
    }

    // At or over the limit a file goes in pieces, each under the limit.
    void piece_sizes()
    {
        using clip::transfer::piece_sizes;
        // An empty list means that the file travels whole: 99 is under the limit of 100. A file of
        // exactly 100 is already too large and becomes 99 + 1. At 198 the pieces come out even,
        // and no empty third one may follow. A limit of 0 means no limit.
        QVERIFY(piece_sizes(99, 100).empty());
        QCOMPARE(piece_sizes(100, 100), (std::vector<std::uint64_t>{99, 1}));
        QCOMPARE(piece_sizes(198, 100), (std::vector<std::uint64_t>{99, 99}));
        QCOMPARE(piece_sizes(250, 100), (std::vector<std::uint64_t>{99, 99, 52}));
        QVERIFY(piece_sizes(1000, 0).empty());
        // The index counts from 0 and the suffix from 1. The suffix has at least three digits and
        // as many as the piece count needs, so with 1000 pieces the first is .0001 and names still
        // sort in piece order.
        QCOMPARE(clip::transfer::piece_name("2/a.mp4", 0, 3), std::string("2/a.mp4.001"));
        QCOMPARE(clip::transfer::piece_name("a.mp4", 999, 1000), std::string("a.mp4.1000"));
        QCOMPARE(clip::transfer::piece_name("a.mp4", 0, 1000), std::string("a.mp4.0001"));
    }

    // A piece name never meets another entry of meta: the file in pieces moves.
    void plan_data()
    {
        QTest::addColumn<QStringList>("places");  // in meta; the first is over the limit
        QTest::addColumn<QString>("moved_to");
        QTest::newRow("nothing in the way") << QStringList{"a.mp4", "b.mp4"} << "a.mp4";
        // A file of 250 with a limit of 100 needs the suffixes .001 to .003, so a clash with any
        // of them, not just the first, makes it move.
        QTest::newRow("a file named like a piece") << QStringList{"a.mp4", "a.mp4.002"} << "2/a.mp4";
        // On a file system that ignores case the two names would be one file, so names are
        // compared without regard to case.
        QTest::newRow("only its case differs") << QStringList{"a.mp4", "A.MP4.001"} << "2/a.mp4";
        // Folder 2 is passed over although the entry there is the joined name and not a piece
        // name: after the join both files would sit at 2/a.mp4.
        QTest::newRow("folder 2 holds its name") << QStringList{"a.mp4", "a.mp4.001", "2/a.mp4"} << "3/a.mp4";
        // A file called 2 at the top of meta rules out a folder of that name, so the next number
        // is taken.
        QTest::newRow("a top file called 2") << QStringList{"a.mp4", "a.mp4.001", "2"} << "3/a.mp4";
        // The clash-like names belong to a small file in folder 2 and do not touch x.mp4, so
        // nothing moves.
        QTest::newRow("in a folder already") << QStringList{"x.mp4", "2/a.mp4", "2/a.mp4.003"} << "x.mp4";
    }
    void plan()
    {
        QFETCH(QStringList, places);
        QFETCH(QString, moved_to);
        std::vector<MetaPlace> plan;
        std::vector<std::uint64_t> sizes;
        for (const auto& p : places) {
            plan.push_back({"/src/" + p.toStdString(), p.toStdString()});
            // The first file gets 250 bytes and the others 10. Against the limit of 100 this
            // leaves one file to split, which is why a single plan entry for place 0 is expected.
            sizes.push_back(sizes.empty() ? 250 : 10);
        }
        const auto pieces = clip::transfer::plan_pieces(plan, sizes, 100);
        QCOMPARE(pieces.size(), std::size_t(1));
        QCOMPARE(pieces[0].place, std::size_t(0));
        QCOMPARE(QString::fromStdString(plan[0].relative), moved_to);
        // Small files keep their places; the file in pieces is the one that gives way.
        for (std::size_t i = 1; i < plan.size(); ++i) QCOMPARE(QString::fromStdString(plan[i].relative), places[int(i)]);
    }

    // Two files in pieces keep out of each other's way too.
    void plan_two_in_pieces()
    {
        // The first piece of a.mp4 would take the name under which the second file is joined
        // again. That name is not itself written to meta by the pack, as the second file travels
        // as a.mp4.001.001 and so on, but it still counts as taken.
        std::vector<MetaPlace> plan{{"/x/a.mp4", "a.mp4"}, {"/y/a.mp4.001", "a.mp4.001"}};
        const auto pieces = clip::transfer::plan_pieces(plan, {250, 250}, 100);
        QCOMPARE(pieces.size(), std::size_t(2));
        QCOMPARE(plan[0].relative, std::string("2/a.mp4"));
        QCOMPARE(plan[1].relative, std::string("a.mp4.001"));
    }

    // The pack writes the clip as pieces that the manifest lists and the
    // package records; the import on another machine gives it back byte-equal.
    void pieces_travel_and_join()
    {
        const fs::path pkg = pack_draft();
        QVERIFY(!pkg.empty());
        // The twin holds clip.mp4.001 at the top, so the clip's pieces lie in folder 2, and no
        // whole clip.mp4 is in the package.
        QCOMPARE(names_in(pkg / "meta"),
                 (std::vector<std::string>{"2/clip.mp4.001", "2/clip.mp4.002", "2/clip.mp4.003", "clip.mp4.001",
                                           "still.jpg"}));
        for (const char* n : {"2/clip.mp4.001", "2/clip.mp4.002"}) QCOMPARE(fs::file_size(pkg / "meta" / n), kMiB - 1);
        QCOMPARE(read_file(pkg / "meta" / "clip.mp4.001"), std::string("not a piece"));
        // The record in config.ini names the place of the joined file, not of a piece. Its size()
        // is the sum of the pieces, and its hash covers the whole source file, which is what the
        // join is checked against.
        const auto recorded = clip::transfer::PackageFile::read(pkg.string()).pieces();
        QCOMPARE(recorded.size(), std::size_t(1));
        QCOMPARE(recorded[0].place, std::string("2/clip.mp4"));
        QCOMPARE(recorded[0].size(), std::uint64_t(5 * kMiB / 2));
        QCOMPARE(recorded[0].whole, clip::hash_bytes(read_file(big_).data(), 5 * kMiB / 2));
        const std::string manifest = read_file(pkg / "checksums.xxh128");
        // Two spaces and a path relative to the package are the line format that xxh128sum reads,
        // so the package can be checked with that tool too.
        QVERIFY(manifest.find("  meta/2/clip.mp4.003\n") != std::string::npos);

        FakeReporter checked;
        QVERIFY(clip::transfer::verify_package(pkg.string(), base().string(), checked).problems.empty());
        // This cross-check runs where the tool is installed and is passed over elsewhere. The tool
        // starts in the package folder because the manifest's paths are relative to it, and
        // --quiet limits its output to the files that fail.
        const QString tool = QStandardPaths::findExecutable("xxh128sum");
        if (!tool.isEmpty()) {
            QProcess p;
            p.setWorkingDirectory(QString::fromStdString(pkg.string()));
            p.start(tool, {"-c", "--quiet", "checksums.xxh128"});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput().constData());
        }

        StepsSeen r;
        const auto result = import_from(pkg, r);
        QVERIFY2(result.complete(), r.last_status().c_str());
        const fs::path media = b_->media_dir() / "Trip";
        // The joined clip stays in folder 2, where the plan had moved it, and its pieces are not
        // left beside it. The twin, whose name looks like a piece, must come through as a plain
        // file.
        QCOMPARE(names_in(media), (std::vector<std::string>{"2/clip.mp4", "clip.mp4.001", "still.jpg"}));
        QVERIFY(read_file(media / "2" / "clip.mp4") == read_file(big_));
        QCOMPARE(read_file(media / "clip.mp4.001"), std::string("not a piece"));
        QVERIFY(r.steps.count(clip::ProgressStep::Join));
        // The draft points at the joined clip, the twin at its own file.
        const std::string meta = read_file(b_->env.draft_root / "Trip" / "draft_meta_info.json");
        QVERIFY2(meta.find(testutil::slashed(media / "2" / "clip.mp4")) != std::string::npos, meta.c_str());
        QVERIFY2(meta.find(testutil::slashed(media / "clip.mp4.001")) != std::string::npos, meta.c_str());
    }

    // A damaged or missing piece is named by verify and by the import, and
    // nothing of the draft is published; the join's own check of the whole
    // file catches a piece that a manifest made afresh calls whole.
    void damaged_piece_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("fresh_manifest");
        QTest::addColumn<QString>("named");  // in meta
        // With the pack's own manifest, the piece's checksum or its absence gives the damage away,
        // so the piece is named.
        QTest::newRow("a byte changed") << "byte" << false << "2/clip.mp4.002";
        QTest::newRow("a piece gone") << "gone" << false << "2/clip.mp4.002";
        // The piece keeps its size and matches the new manifest, so the recorded hash of the whole
        // clip is the one thing that still differs. That hash cannot tell which piece is bad, so
        // the joined file is named.
        QTest::newRow("a byte changed, manifest made afresh") << "byte" << true << "2/clip.mp4";
        QTest::newRow("a piece gone, manifest made afresh") << "gone" << true << "2/clip.mp4.002";
        // The recorded piece sizes expose this one: 1,048,575 bytes were written down and 1000 are
        // there, so the piece can be named even though the manifest agrees with it.
        QTest::newRow("a piece shortened, manifest made afresh") << "short" << true << "2/clip.mp4.002";
    }
    void damaged_piece()
    {
        QFETCH(QString, damage);
        QFETCH(bool, fresh_manifest);
        QFETCH(QString, named);
        const fs::path pkg = pack_draft();
        QVERIFY(!pkg.empty());
        const fs::path piece = pkg / "meta" / "2" / "clip.mp4.002";
        if (damage == "byte") {
            std::string bytes = read_file(piece);
            // Flips one bit and leaves the length as it was, so a comparison of sizes cannot find
            // it.
            bytes[1000] = char(bytes[1000] ^ 1);
            write_file(piece, bytes);
        } else if (damage == "gone") {
            fs::remove(piece);
        } else {
            fs::resize_file(piece, 1000);
        }
        // This must come after the damage: the new manifest then describes the damaged files, and
        // the record in config.ini is left as the evidence of the original.
        if (fresh_manifest) clip::transfer::write_manifest(pkg.string());
        const std::string file = (pkg / "meta" / named.toStdString()).string();

        FakeReporter checked;
        const auto check = clip::transfer::verify_package(pkg.string(), base().string(), checked);
        bool listed = false;
        for (const auto& line : check.problems) listed = listed || line.find(file) != std::string::npos;
        QVERIFY2(listed, check.problems.empty() ? "whole" : check.problems.front().c_str());

        FakeReporter r;
        try {
            import_from(pkg, r);
            QFAIL("imported");
        } catch (const clip::OperationError& e) {
            // The path may stand in the error's file or in its cause, so both are searched as one
            // text.
            const std::string text = e.file() + "：" + e.cause();
            QVERIFY2(text.find(file) != std::string::npos, text.c_str());
        }
        nothing_published();
        // No half-joined file is left in the media folder.
        QCOMPARE(names_in(b_->media_dir()), std::vector<std::string>{});
    }

    // A package made by hand from a pieced folder, zipped, still joins.
    void pieces_inside_a_zip_join()
    {
        const fs::path pkg = pack_draft();
        QVERIFY(!pkg.empty());
        const fs::path zip = base() / "hand.zip";
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(pkg.string()));
        // Needs python3 on the PATH. The walk starts at the package folder itself, so config.ini
        // and meta lie at the top of the zip, not under a folder with the package's name.
        p.start("python3", {"-c", "import os,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                  "for d,_,fs in os.walk('.'):\n  for f in fs: z.write(os.path.join(d,f))\n",
                            QString::fromStdString(zip.string())});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        FakeReporter r;
        QVERIFY2(import_from(zip, r).complete(), r.last_status().c_str());
        const fs::path media = b_->media_dir() / "Trip";
        QCOMPARE(names_in(media), (std::vector<std::string>{"2/clip.mp4", "clip.mp4.001", "still.jpg"}));
        QVERIFY(read_file(media / "2" / "clip.mp4") == read_file(big_));
    }

    // Without a limit nothing changes: the clip travels whole.
    void no_limit_no_pieces()
    {
        write_file(shoot_ / "clip.mp4", noise(3 * kMiB, 2));
        const fs::path draft = a_->env.make_draft("Trip", "{}", meta_json({(shoot_ / "clip.mp4").string()}));
        // The split option is left at its default and no volume info is given for out_, so neither
        // source sets a limit and 3 MiB stay in one file. The config.ini must then not mention the
        // pieces section either.
        clip::transfer::PackOptions o;
        o.export_dir = out_.string();
        o.group = {draft.string()};
        FakeReporter r;
        const auto made = clip::transfer::pack_drafts(*a_->store, o, r);
        QCOMPARE(made.paths.size(), std::size_t(1));
        QCOMPARE(names_in(fs::path(made.paths[0]) / "meta"), std::vector<std::string>{"clip.mp4"});
        QVERIFY(read_file(fs::path(made.paths[0]) / "config.ini").find(clip::transfer::kPiecesSection) ==
                std::string::npos);
    }

    // FAT32 holds no file of 4 GiB: the limit comes from the file system the
    // system reports, --split lowers it, and elsewhere only --split counts.
    void limit_of_the_target()
    {
        fs::create_directories(out_);
        clip::platform::VolumeInfo fat;
        fat.kind = clip::platform::VolumeKind::Fat32;
        fat.type = "vfat";
        clip::platform::give_volume_info(out_.string(), fat);
        // The folder new does not exist yet, as with a package about to be written, and must still
        // get the limit of the volume given for out_.
        QCOMPARE(clip::transfer::piece_limit((out_ / "new").string(), 0), std::uint64_t(4) << 30);
        QCOMPARE(clip::transfer::piece_limit(out_.string(), kMiB), kMiB);
        // The lower of the two limits wins: a split of 8 GiB cannot lift FAT32's 4 GiB, while 1
        // MiB above does lower it.
        QCOMPARE(clip::transfer::piece_limit(out_.string(), std::uint64_t(8) << 30), std::uint64_t(4) << 30);
        clip::platform::VolumeInfo ext;
        ext.kind = clip::platform::VolumeKind::Other;
        ext.type = "ext4";
        clip::platform::give_volume_info(out_.string(), ext);
        // With a file system that sets no limit the result is 0, which piece_sizes takes as no
        // splitting.
        QCOMPARE(clip::transfer::piece_limit(out_.string(), 0), std::uint64_t(0));
        QCOMPARE(clip::transfer::piece_limit(out_.string(), kMiB), kMiB);
        clip::platform::give_volume_info("", {});
    }

    // The check before the pack sees the pieces and the volumes, not one file
    // that FAT32 would refuse.
    void check_plans_pieces_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("zip") << true;
    }
    void check_plans_pieces()
    {
        QFETCH(bool, zip);
        const fs::path big = shoot_ / "clip.mp4";
        write_file(big, noise(5 * kMiB / 2, 4));
        const fs::path draft = a_->env.make_draft("Trip", "{}", meta_json({big.string()}));
        clip::transfer::PackOptions o;
        o.export_dir = out_.string();
        o.group = {draft.string()};
        o.zip = zip;
        o.split = kMiB;
        FakeReporter r;
        const auto check = clip::transfer::preflight_pack(*a_->store, o, r);
        QVERIFY2(!check.failed(), check.problem_text().c_str());
        std::size_t parts = 0;
        for (const auto& w : check.writes) {
            // Folders have no size to limit. A planned file of exactly 1 MiB would already fail,
            // as pieces must stay under the limit.
            QVERIFY2(w.folder || w.size < kMiB, w.path.c_str());
            // Counting just the first piece gives 1 however many follow. In a zip pack it is the
            // archive that is split, into .zip.001 and onward, so that suffix is looked for
            // instead of the clip's.
            if (w.path.ends_with(zip ? ".zip.001" : "clip.mp4.001")) ++parts;
        }
        QCOMPARE(parts, std::size_t(1));
    }

    // A clip over 4 GiB (a sparse file) packed onto FAT32 and imported back.
    // Writes and hashes some 8 GiB: only with CLIPTESSA_BIG_TESTS=1.
    void over_four_gib_onto_fat32()
    {
        if (qgetenv("CLIPTESSA_BIG_TESTS") != "1") QSKIP("writes 8 GiB: set CLIPTESSA_BIG_TESTS=1 to run it");
        const fs::path big = shoot_ / "clip.mp4";
        write_file(big, "start");
        // Growing the file past its end adds zeros that need no disk space where sparse files are
        // supported. The size of 4 GiB + 1 MiB gives one piece of 4 GiB - 1 byte and a second of 1
        // MiB + 1 byte.
        fs::resize_file(big, (std::uint64_t(4) << 30) + kMiB);
        const fs::path draft = a_->env.make_draft("Trip", "{}", meta_json({big.string()}));
        fs::create_directories(out_);
        clip::platform::VolumeInfo fat;
        fat.kind = clip::platform::VolumeKind::Fat32;
        fat.type = "vfat";
        clip::platform::give_volume_info(out_.string(), fat);
        // No split is set, so the limit has to come from the FAT32 info given for out_.
        clip::transfer::PackOptions o;
        o.export_dir = out_.string();
        o.group = {draft.string()};
        FakeReporter r;
        const auto made = clip::transfer::pack_drafts(*a_->store, o, r);
        clip::platform::give_volume_info("", {});
        QCOMPARE(made.paths.size(), std::size_t(1));
        const fs::path meta = fs::path(made.paths[0]) / "meta";
        QCOMPARE(names_in(meta), (std::vector<std::string>{"clip.mp4.001", "clip.mp4.002"}));
        QCOMPARE(fs::file_size(meta / "clip.mp4.001"), (std::uint64_t(4) << 30) - 1);
        FakeReporter i;
        QVERIFY2(import_from(made.paths[0], i).complete(), i.last_status().c_str());
        // The hashes are compared because read_file would hold both files of over 4 GiB in memory
        // at once.
        QCOMPARE(clip::hash_file((b_->media_dir() / "Trip" / "clip.mp4").string()), clip::hash_file(big.string()));
    }

    // A record that is not in its format is refused, naming config.ini.
    void bad_record_data()
    {
        QTest::addColumn<QString>("section");
        // Joined under meta or the media folder, a place with .. would lead outside it.
        QTest::newRow("place outside meta") << "place_1 = ../x.mp4\npieces_1 = 5,5\nxxh128_1 = " + QString(32, 'a');
        // An empty piece is refused because splitting does not produce one: 198 at a limit of 100
        // gives 99 and 99 and stops.
        QTest::newRow("empty piece") << "place_1 = x.mp4\npieces_1 = 5,0\nxxh128_1 = " + QString(32, 'a');
        QTest::newRow("not a number") << "place_1 = x.mp4\npieces_1 = 5,x\nxxh128_1 = " + QString(32, 'a');
        // A 128-bit hash takes 32 hex digits, the length used in the rows above.
        QTest::newRow("short hash") << "place_1 = x.mp4\npieces_1 = 5,5\nxxh128_1 = abc";
        QTest::newRow("incomplete") << "place_1 = x.mp4\npieces_1 = 5,5";
    }
    void bad_record()
    {
        QFETCH(QString, section);
        write_file(base() / "p" / "config.ini", "[paths]\n[meta_pieces]\n" + section.toStdString() + "\n");
        // Reading the package must succeed even with a bad record, so it stands outside the try;
        // the record is parsed and refused when pieces() is called.
        const auto pkg = clip::transfer::PackageFile::read((base() / "p").string());
        try {
            pkg.pieces();
            QFAIL("read");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), (base() / "p" / "config.ini").string());
        }
    }
};

// The guiless main sets up a QCoreApplication, so the tests run without a display. The .moc file
// has to be included after it because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestPieces)
#include "tst_pieces.moc"
