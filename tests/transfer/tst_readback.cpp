// The read-back of a finished package from the disk. The platform's hook
// stands for a disk that returns other bytes than it was given (a failing
// disk, a fake-capacity stick): the page cache would still hold the right ones.
#include "core/platform/diskread.h"
#include "fakereporter.h"
#include "host/pathmanager.h"
#include "testutil.h"
#include "transfer/package.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <random>
#include <mutex>
#include <set>

namespace fs = std::filesystem;
using testutil::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// Bytes that no Deflate shrinks, so that the middle of an archive is the clip's data.
std::string noise(std::size_t n)
{
    // The fixed seed gives the same bytes on each run, so a failing row can be run again on the
    // same clip.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    // The generator gives 32-bit numbers; the cast keeps the low eight bits of each, so all byte
    // values occur, zero included.
    for (auto& c : s) c = char(gen());
    return s;
}

}  // namespace

class TestReadBack : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Counts the fixtures made so far. It goes up before its use as a folder name, so the first
    // fixture lives in tmp_/1 and the second in tmp_/2, and no row sees the packages of another.
    int case_ = 0;

    // One draft named Trip, its clip and an empty export folder. env is declared before store
    // because the PathManager is built from the folders that env has set up.
    struct Fixture {
        testutil::HostEnv env;
        std::unique_ptr<clip::PathManager> store;
        fs::path out, draft;
        explicit Fixture(const fs::path& base) : env(base)
        {
            env.write_config();
            store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
            out = env.base / "stick";
            fs::create_directories(out);
            const fs::path clip = env.base / "Shoot" / "a.mp4";
            // The clip must be longer than 1000 bytes, the offset changed in the folder rows, and
            // must outweigh the JSON files, so that half the size of the archive falls into its
            // data.
            write_file(clip, noise(400000));
            draft = env.make_draft("Trip", "{}",
                                   R"({"draft_materials":[{"value":[{"file_Path":")" + clip.string() + R"("}]}]})");
        }
        clip::transfer::PackOptions options(bool zip, bool verify) const
        {
            clip::transfer::PackOptions o;
            o.export_dir = out.string();
            o.group = {draft.string()};
            o.zip = zip;
            o.verify_written = verify;
            return o;
        }
    };
    Fixture fixture() { return Fixture(fs::path(tmp_.path().toStdString()) / std::to_string(++case_)); }

private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }
    // The hooks capture local variables of the test by reference. This runs after each row, failed
    // ones too, so that no later read calls a hook whose variables are gone.
    void cleanup() { clip::platform::set_read_back_hook({}); }

    void whole_package_reads_back_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("zip") << true;
    }
    // Every file is read through the disk reader, as a step of its own.
    void whole_package_reads_back()
    {
        QFETCH(bool, zip);
        Fixture f = fixture();
        std::set<std::string> seen;
        std::mutex seen_m;  // the files are read back side by side
        // This hook leaves the data as it is and only notes which files pass through the disk
        // reader.
        clip::platform::set_read_back_hook([&](const std::string& path, std::uint64_t, char*, std::size_t) {
            std::lock_guard l(seen_m);
            seen.insert(fs::path(path).filename().string());
        });
        FakeReporter rep;
        const auto made = clip::transfer::pack_drafts(*f.store, f.options(zip, true), rep);
        QCOMPARE(made.paths.size(), std::size_t(1));
        QCOMPARE(rep.last_status(), std::string("草稿打包完毕！"));
        QVERIFY(std::find(rep.steps.begin(), rep.steps.end(), clip::ProgressStep::ReadBack) != rep.steps.end());
        if (zip) {
            // Comparing the whole set shows that the archive alone is read back, not the files
            // that went into it.
            QCOMPARE(seen, std::set<std::string>{fs::path(made.paths[0]).filename().string()});
        } else {
            // Here the names are a minimum: the clip, a draft file, the settings and both checksum
            // lists. Further files may be read as well.
            for (const char* name : {"a.mp4", "draft_content.json", "config.ini", "checksums.xxh128", "checksums.size"})
                QVERIFY2(seen.count(name), name);
        }
    }

    void changed_byte_is_found_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::addColumn<bool>("verify");
        QTest::newRow("folder") << false << true;
        QTest::newRow("zip") << true << true;
        QTest::newRow("folder, not asked") << false << false;
    }
    // One byte the disk returns otherwise: an error naming the file, and no
    // package under its final name.
    void changed_byte_is_found()
    {
        QFETCH(bool, zip);
        QFETCH(bool, verify);
        Fixture f = fixture();
        // The hook gets a file in blocks, with the block's offset. With at = 1000 and a block from
        // 0 that is longer than 1000 bytes, data[1000] changes; in a block from 600 it would be
        // data[400]. Flipping a bit changes the byte whatever its value, so the row cannot pass by
        // chance.
        clip::platform::set_read_back_hook([&](const std::string& path, std::uint64_t offset, char* data, std::size_t n) {
            const std::uint64_t at = zip ? fs::file_size(path) / 2 : 1000;
            const bool target = zip ? path.ends_with(".zip") : path.ends_with("a.mp4");
            if (target && offset <= at && at < offset + n) data[at - offset] ^= 0x20;
        });
        FakeReporter rep;
        try {
            const auto made = clip::transfer::pack_drafts(*f.store, f.options(zip, verify), rep);
            // Reached when packing did not throw. That is right only for the row that asks for no
            // check: there the package is published in spite of the hook.
            QVERIFY2(!verify, "a package that reads back otherwise was published");
            QCOMPARE(made.paths.size(), std::size_t(1));
            return;
        } catch (const clip::OperationError& e) {
            QVERIFY(verify);
            QVERIFY2(e.cause().find("磁盘可能有故障") != std::string::npos &&
                         e.cause().find("实际容量小于它声称的容量") != std::string::npos,
                     e.cause().c_str());
            QVERIFY2(e.file().find(zip ? ".zip" : "a.mp4") != std::string::npos, e.file().c_str());
        }
        // After the error the export folder may still hold working names with this prefix; any
        // other name would be a published package.
        for (const auto& name : names_in(f.out)) QVERIFY2(name.starts_with(".cliptessa-"), name.c_str());
    }
};

QTEST_MAIN(TestReadBack)
#include "tst_readback.moc"
