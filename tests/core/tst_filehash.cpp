// File hashes: whole files read in pieces, and the first and last MiB.
#include "core/fileerror.h"
#include "core/filehash.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

// QVariant stores the cells of the data tables, and not_a_file_data has a column of each of these
// two types.
Q_DECLARE_METATYPE(testutil::NotAFile)
Q_DECLARE_METATYPE(std::string)

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// The size is also the seed, so a size gives the same bytes in every run and a failure can be
// repeated. Bytes without a pattern make a swapped or shifted piece change the hash.
std::string noise(std::size_t size)
{
    std::mt19937 gen{unsigned(size)};
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

}  // namespace

class TestFileHash : public QObject {
    Q_OBJECT
private slots:
    void known_value();
    void pieces_and_ends_data();
    void pieces_and_ends();
    void unreadable();
    void not_a_file_data();
    void not_a_file();
};

// As xxh128sum prints them for empty input and for "abc".
void TestFileHash::known_value()
{
    QCOMPARE(clip::hash_bytes("", 0).hex(), std::string("99aa06d3014798d86001c324468d497f"));
    QCOMPARE(clip::hash_bytes("abc", 3).hex(), std::string("06b05ab6733a618578af5f94892f3950"));
}

void TestFileHash::pieces_and_ends_data()
{
    QTest::addColumn<qulonglong>("size");
    // The sizes sit around the limits of the two ends: up to 1 MiB there is no tail, at MiB + 1 it
    // is one byte, at 2 MiB the ends meet exactly, and at 3 MiB + 7 the MiB + 7 bytes between them
    // are left out.
    for (qulonglong size : {0ull, 1000ull, qulonglong(MiB), qulonglong(MiB + 1), qulonglong(2 * MiB - 1),
                            qulonglong(2 * MiB), qulonglong(3 * MiB + 7)})
        QTest::addRow("%llu bytes", size) << size;
}

void TestFileHash::pieces_and_ends()
{
    QFETCH(qulonglong, size);
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "f.bin";
    const std::string data = noise(size);
    testutil::write_file(file, data);

    QCOMPARE(clip::hash_file(file.string()), clip::hash_bytes(data.data(), data.size()));
    clip::Hasher128 parts;
    // An odd step makes the pieces start at uneven offsets, so the digest must not depend on how
    // the input is cut. Size 1000 gives one short update and size 0 gives none.
    for (std::size_t at = 0; at < data.size(); at += 4099) parts.update(data.data() + at, std::min<std::size_t>(4099, data.size() - at));
    QCOMPARE(parts.digest(), clip::hash_bytes(data.data(), data.size()));

    // The first MiB, then the last MiB of what follows it: nothing twice.
    const std::size_t head = std::min(data.size(), MiB);
    // Taking the head off first stops a short file from being counted twice: at MiB + 1 the tail
    // is 1 byte, not a whole MiB.
    const std::size_t tail = std::min(data.size() - head, MiB);
    const std::string ends = data.substr(0, head) + data.substr(data.size() - tail);
    QCOMPARE(clip::hash_file_ends(file.string()), clip::hash_bytes(ends.data(), ends.size()));
}

void TestFileHash::unreadable()
{
    QTemporaryDir tmp;
    const std::string missing = tmp.path().toStdString() + "/none.bin";
    QVERIFY_THROWS_EXCEPTION(clip::FileError, clip::hash_file(missing));
    // The path here is the temporary folder itself, which exists but cannot be read as a file.
    QVERIFY_THROWS_EXCEPTION(clip::FileError, clip::hash_file_ends(tmp.path().toStdString()));
}

void TestFileHash::not_a_file_data()
{
    QTest::addColumn<testutil::NotAFile>("kind");
    QTest::addColumn<std::string>("cause");
    // The pipe has no writer: opening it used to wait for one for ever; /dev/zero was hashed without end.
    QTest::newRow("pipe") << testutil::NotAFile::Pipe << std::string("无法读取文件：这是一个管道，不是文件");
    QTest::newRow("link to /dev/zero") << testutil::NotAFile::LinkToZero << std::string("无法读取文件：这是一个设备，不是文件");
}

void TestFileHash::not_a_file()
{
    QFETCH(testutil::NotAFile, kind);
    QFETCH(std::string, cause);
    QTemporaryDir tmp;
    const std::string file = tmp.path().toStdString() + "/a.mp4";
    QVERIFY(testutil::put_not_a_file(kind, file));
    // Both functions have the same signature, so one loop holds them to the same error. QFAIL ends
    // the test when a hash comes back without a throw.
    for (auto hash : {&clip::hash_file, &clip::hash_file_ends}) {
        try {
            hash(file);
            QFAIL("hashed");
        } catch (const clip::FileError& e) {
            // The error must carry the path as it was given, so for the link it names a.mp4 and
            // not the device it leads to.
            QCOMPARE(e.file(), file);
            QCOMPARE(e.cause(), cause);
        }
    }
}

QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
