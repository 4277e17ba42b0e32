#include "testutil.h"
#include "transfer/zipoutput.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <random>
#include <string>

#include <zip.h>

namespace fs = std::filesystem;
using clip::transfer::zip_output_source;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Writes `n` bytes of `model`'s next pattern at the source's position, and
// the same into the model.
void put(zip_source_t* s, std::string& model, std::uint64_t& pos, std::size_t n, std::mt19937& gen)
{
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = char(gen() & 0xff);
    QCOMPARE(zip_source_write(s, bytes.data(), bytes.size()), zip_int64_t(n));
    if (model.size() < pos + n) model.resize(pos + n);
    model.replace(pos, n, bytes);
    pos += n;
}

void seek(zip_source_t* s, std::uint64_t& pos, std::uint64_t to)
{
    QCOMPARE(zip_source_seek_write(s, zip_int64_t(to), SEEK_SET), 0);
    pos = to;
    QCOMPARE(zip_source_tell_write(s), zip_int64_t(to));
}

}  // namespace

class TestZipOutput : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    fs::path root() const { return fs::path(tmp_.path().toStdString()); }

private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    // The file holds what was written where it was written, as libzip writes:
    // an entry's header, its data in small and large runs, then back to
    // complete the header, which by then may lie in bytes already handed to
    // the disk, straddle them or lie in the bytes still gathered.
    void bytes_land_where_written_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("largest");  // largest run of data, KiB
        QTest::newRow("small entries") << 1u << 64;
        QTest::newRow("entries across buffers") << 2u << 9 * 1024;
        QTest::newRow("mixed") << 3u << 3 * 1024;
    }
    void bytes_land_where_written()
    {
        QFETCH(unsigned, seed);
        QFETCH(int, largest);
        std::mt19937 gen(seed);
        const fs::path path = root() / ("out-" + std::to_string(seed) + ".bin");
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t* s = zip_output_source(path.string(), &ze);
        QVERIFY(s);
        QCOMPARE(zip_source_begin_write(s), 0);
        std::string model;
        std::uint64_t pos = 0;
        while (model.size() < 24 * kMiB) {
            const std::uint64_t header = pos;
            put(s, model, pos, 30 + gen() % 40, gen);
            std::size_t data = gen() % (std::size_t(largest) << 10);
            while (data > 0) {
                const std::size_t run = std::min<std::size_t>(data, 1 + gen() % 8192);
                put(s, model, pos, run, gen);
                data -= run;
            }
            const std::uint64_t end = pos;
            seek(s, pos, header);
            put(s, model, pos, 30, gen);
            seek(s, pos, end);
        }
        // Back across the edges of earlier buffers, and past the end.
        for (std::uint64_t at : {std::uint64_t(4 * kMiB - 7), std::uint64_t(8 * kMiB - 3), model.size() - 5}) {
            const std::uint64_t end = pos;
            seek(s, pos, at);
            put(s, model, pos, 20, gen);
            seek(s, pos, end);
        }
        put(s, model, pos, 100, gen);
        QCOMPARE(zip_source_commit_write(s), 0);
        zip_source_free(s);
        zip_error_fini(&ze);
        QCOMPARE(fs::file_size(path), model.size());
        QVERIFY(testutil::read_file(path) == model);
    }

    void new_file_only_and_rollback_leaves_none()
    {
        const fs::path taken = root() / "taken.bin";
        testutil::write_file(taken, "x");
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t* s = zip_output_source(taken.string(), &ze);
        QVERIFY(s);
        QVERIFY(zip_source_begin_write(s) < 0);
        QCOMPARE(zip_error_code_zip(zip_source_error(s)), ZIP_ER_EXISTS);
        zip_source_free(s);
        QCOMPARE(testutil::read_file(taken), std::string("x"));

        const fs::path path = root() / "dropped.bin";
        s = zip_output_source(path.string(), &ze);
        QVERIFY(s);
        QCOMPARE(zip_source_begin_write(s), 0);
        const std::string big(9 * kMiB, 'a');
        QCOMPARE(zip_source_write(s, big.data(), big.size()), zip_int64_t(big.size()));
        zip_source_rollback_write(s);
        zip_source_free(s);
        zip_error_fini(&ze);
        QVERIFY(!fs::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestZipOutput)
#include "tst_zipoutput.moc"
