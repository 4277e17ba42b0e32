// A zip package over the target's file limit travels as byte-split volumes
// of one archive that the import and verify read as one.
#include "host/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/verify.h"
#include "transfer/zipunpack.h"
#include "transfer/zipvolumes.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <random>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// The same size and seed give the same bytes on each run, so a failure can be repeated. Random
// bytes hardly compress, which keeps the zip about as large as the clip and lets a test choose the
// number of volumes through the clip's size.
std::string noise(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// literal list. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One simulated computer under its own base folder. The config is written before the store is
// built on the same workdir, and the store is declared after env so that it is destroyed first.
struct Machine {
    testutil::HostEnv env;
    std::unique_ptr<clip::PathManager> store;
    explicit Machine(const fs::path& base) : env(base)
    {
        env.write_config();
        store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
    }
};

}  // namespace

// Drafts are packed on a_ into out_ and imported on b_, so the import works with folders that the
// pack did not use.
class TestZipVolumes : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    std::unique_ptr<Machine> a_, b_;
    fs::path out_;
    // Set by pack(); tests read this file again to compare the imported media with the source.
    std::string clip_;

    fs::path base() const { return fs::path(tmp_.path().toStdString()); }

    // A draft with an incompressible clip of `size` bytes, packed as a zip
    // with a limit of 1 MiB; what the pack made.
    std::string pack(std::size_t size)
    {
        // The path is pasted into the draft's JSON unescaped, so it must hold no quote or
        // backslash.
        clip_ = (base() / "a" / "shoot" / "clip.mp4").string();
        write_file(clip_, noise(size, 7));
        const fs::path draft = a_->env.make_draft(
            "Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + clip_ + R"("}]}]})");
        clip::transfer::PackOptions o;
        o.export_dir = out_.string();
        o.group = {draft.string()};
        o.zip = true;
        o.split = kMiB;
        FakeReporter r;
        const auto made = clip::transfer::pack_drafts(*a_->store, o, r);
        // Anything but exactly one made path becomes an empty string, so a caller's check of the
        // name's ending fails instead of an index going out of range.
        return made.paths.size() == 1 ? made.paths[0] : std::string();
    }

    // Scans the folder as b_ sees it, passing the drafts b_ already has, and imports what the scan
    // found. Failures reach the caller as exceptions or through the result.
    clip::RunResult import_from(const fs::path& where, FakeReporter& r)
    {
        clip::transfer::ImportOptions o;
        o.media_dir = (b_->env.cache / "metas").string();
        o.group = clip::transfer::scan_for_drafts(where.string(), b_->store->list(clip::kDraftRoots));
        return clip::transfer::import_drafts(*b_->store, o, r);
    }

private slots:
    // Qt Test runs this before each test function and each data row, so every case starts with two
    // new machines. out_ is only named here, not created.
    void init()
    {
        QVERIFY(tmp_.isValid());
        a_ = std::make_unique<Machine>(base() / "a");
        b_ = std::make_unique<Machine>(base() / "b");
        fs::create_directories(b_->env.cache / "metas");
        out_ = base() / "out";
    }
    // The stores go before the folders they work in. The base folder is made again because tmp_
    // lives as long as the test object and its path serves the next case too.
    void cleanup()
    {
        a_.reset();
        b_.reset();
        std::error_code ec;
        fs::remove_all(base(), ec);
        fs::create_directories(base());
    }

    // Over the limit: volumes each under it, that cat joins into the zip and
    // that verify, the draft scan and the import take as one package.
    void volumes_travel_as_one_archive()
    {
        // The clip is 2,621,440 bytes. Two volumes of 1,048,575 bytes take 2,097,150 of them, so
        // at least 524,290 bytes plus the zip's own records are left for a third.
        const std::string first = pack(5 * kMiB / 2);
        QVERIFY(first.ends_with(".zip.001"));
        const std::string archive = first.substr(0, first.size() - 4);
        const std::string stem = fs::path(archive).filename().string();
        QCOMPARE(names_in(out_), (std::vector<std::string>{stem + ".001", stem + ".002", stem + ".003"}));
        // A full volume stops one byte short of the limit, so its size stays strictly below 1 MiB.
        QCOMPARE(fs::file_size(archive + ".001"), kMiB - 1);
        QCOMPARE(fs::file_size(archive + ".002"), kMiB - 1);
        QVERIFY(fs::file_size(archive + ".003") < kMiB);

        std::string joined;
        for (const char* n : {".001", ".002", ".003"}) joined += read_file(archive + n);
        write_file(base() / "joined.zip", joined);
        QProcess p;
        // testzip() reads every member and returns None when all checksums match; a failed assert
        // gives a nonzero exit code. The test needs python3 on the PATH.
        p.start("python3", {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None",
                            QString::fromStdString((base() / "joined.zip").string())});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        FakeReporter checked;
        const auto check = clip::transfer::verify_package(first, base().string(), checked);
        QVERIFY(check.has_manifest);
        QVERIFY(check.problems.empty());

        // The scan must give one entry, the first volume; .002 and .003 must not show up as
        // packages of their own.
        QCOMPARE(clip::transfer::scan_for_drafts(out_.string(), {}), clip::DraftGroup{first});
        FakeReporter r;
        QVERIFY2(import_from(out_, r).complete(), r.last_status().c_str());
        QVERIFY(read_file(b_->env.cache / "metas" / "Trip" / "clip.mp4") == read_file(clip_));
        QVERIFY(fs::exists(b_->env.draft_root / "Trip" / "draft_content.json"));
    }

    // 7-Zip opens the first volume and finds the archive whole.
    void seven_zip_accepts_the_volumes()
    {
        const QString tool = QStandardPaths::findExecutable("7z");
        if (tool.isEmpty()) QSKIP("7z is not installed (Debian package p7zip-full): the volumes were not shown to 7-Zip");
        const std::string first = pack(5 * kMiB / 2);
        QVERIFY(first.ends_with(".zip.001"));
        QProcess p;
        p.start(tool, {"t", QString::fromStdString(first)});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
        QVERIFY2(p.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("Everything is Ok"), said.constData());
    }

    // Under the limit the archive stays one file with its usual name.
    void under_the_limit_one_file()
    {
        // 102,400 bytes of noise stay far below the limit of 1,048,576 even with the zip's records
        // added.
        const std::string made = pack(100 * 1024);
        QVERIFY2(made.ends_with(".zip"), made.c_str());
        QCOMPARE(names_in(out_).size(), std::size_t(1));
    }

    // A volume lost, cut short or changed is named, and nothing of the
    // draft is published.
    void damaged_volume_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("named");  // the volume's suffix, or empty where the zip's own check speaks
        QTest::newRow("a middle volume gone") << "gone" << ".002";
        QTest::newRow("a middle volume cut short") << "short" << ".002";
        QTest::newRow("a byte changed") << "byte" << "";
    }
    void damaged_volume()
    {
        QFETCH(QString, damage);
        QFETCH(QString, named);
        const std::string first = pack(5 * kMiB / 2);
        QVERIFY(first.ends_with(".zip.001"));
        const std::string second = first.substr(0, first.size() - 4) + ".002";
        if (damage == "gone") {
            fs::remove(second);
        } else if (damage == "short") {
            fs::resize_file(second, 1000);
        } else {
            // One flipped bit leaves every size as it was, so only a check of the content can
            // notice it. The byte is number 1,053,575 of the joined archive, inside the clip's
            // data.
            std::string bytes = read_file(second);
            bytes[5000] = char(bytes[5000] ^ 1);
            write_file(second, bytes);
        }
        // A missing or short volume must be named itself; for the changed byte the expected name
        // is the first volume, which stands for the whole archive.
        const std::string volume = named.isEmpty() ? first : first.substr(0, first.size() - 4) + named.toStdString();

        FakeReporter checked;
        // Verify may answer in two ways. For a lost or short volume it must throw, since a normal
        // return fails the second check below; for the changed byte it may return, but then with
        // at least one problem listed.
        try {
            const auto check = clip::transfer::verify_package(first, base().string(), checked);
            QVERIFY(!named.isEmpty() || !check.problems.empty());
            QVERIFY2(named.isEmpty(), check.problems.empty() ? "whole" : check.problems.front().c_str());
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), volume);
        }

        FakeReporter r;
        try {
            import_from(out_, r);
            QFAIL("imported");
        } catch (const clip::OperationError& e) {
            // A prefix is compared, so the error may add text after the volume's path.
            QVERIFY2(e.file().starts_with(volume), (e.file() + "：" + e.cause()).c_str());
        }
        QVERIFY(!fs::exists(b_->env.draft_root / "Trip"));
        QVERIFY(!fs::exists(b_->env.cache / "metas" / "Trip"));
    }

    // Writes in any order, back across volumes and past the files kept open,
    // give the same bytes as one file.
    void writer_goes_back_across_volumes()
    {
        // 300 bytes in volumes of 10 make 30 files. Each piece of 25 bytes touches three of them:
        // the piece at 25 ends .003, which the piece at 0 began, and fills .004 and .005.
        const std::string data = noise(300, 3);
        const std::string path = (base() / "v").string();
        clip::transfer::VolumeWriter w(path, 10);
        std::error_code ec;
        QVERIFY(w.create(ec));
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at < data.size(); at += 25) starts.push_back(at);
        std::mt19937 gen(5);
        // The shuffled order can differ between standard libraries despite the fixed seed; the
        // expected bytes hold for any order.
        std::shuffle(starts.begin(), starts.end(), gen);
        for (const std::size_t at : starts) QVERIFY(w.write_at(data.data() + at, 25, at, ec));
        // Closed before the volumes are read back, so that no written bytes are still held by the
        // writer.
        w.close();
        QCOMPARE(w.files().size(), std::size_t(30));
        std::string joined;
        for (const auto& f : clip::transfer::volume_set(path + ".001")) joined += read_file(f);
        QVERIFY(joined == data);
        w.remove();
        QVERIFY(!fs::exists(path + ".001"));
    }
};

QTEST_GUILESS_MAIN(TestZipVolumes)
#include "tst_zipvolumes.moc"
