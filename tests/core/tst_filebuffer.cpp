/*
 * Checks that a file read into memory comes back byte for byte, with zeros after it where padding
 * was asked for, and that a failed read leaves no old content. Known bytes are written to a
 * temporary folder and read back through a buffer local to each test, so the tests share nothing
 * and can run in any order.
 */
#include "core/filebuffer.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;

class TestFileBuffer : public QObject {
    Q_OBJECT

private slots:
    void reads_whole_files_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("padding");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("small, padded") << 5 << 64;
        QTest::newRow("several reads, padded") << 3 * 1024 * 1024 + 7 << 64;
        QTest::newRow("read in parallel parts") << 40 * 1024 * 1024 + 7 << 64;
    }
    void reads_whole_files()
    {
        QFETCH(int, size);
        QFETCH(int, padding);
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "draft_content.json";
        std::string bytes(std::size_t(size), '\0');
        // The pattern repeats every 23 bytes, which divides no power of two, so blocks swapped at
        // such offsets would show. It holds no zero byte, so content cannot pass for padding.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
        testutil::write_file(file, bytes);

        clip::FileBuffer buf;
        QVERIFY(!buf.read(file.string(), std::size_t(padding)));
        QCOMPARE(buf.view(), std::string_view(bytes));
        for (int i = 0; i < padding; ++i) QCOMPARE(buf.data()[buf.size() + std::size_t(i)], '\0');
    }

    void files_without_a_size_are_read_to_their_end()
    {
        // /proc reports a size of 0 and grows while read.
        clip::FileBuffer buf;
        QVERIFY(!buf.read("/proc/self/mountinfo"));
        QVERIFY(buf.size() > 0);
        QVERIFY(buf.view().find('\n') != std::string_view::npos);
    }

    void errors_leave_it_empty()
    {
        QTemporaryDir dir;
        clip::FileBuffer buf;
        testutil::write_file(fs::path(dir.path().toStdString()) / "x", "data");
        // Filled first, so that the size of 0 after the failed read proves that the old content
        // was dropped.
        QVERIFY(!buf.read(dir.filePath("x").toStdString()));
        QCOMPARE(buf.read(dir.filePath("missing").toStdString()), std::make_error_code(std::errc::no_such_file_or_directory));
        QCOMPARE(buf.size(), std::size_t(0));
        QCOMPARE(buf.read(dir.path().toStdString()), std::make_error_code(std::errc::is_a_directory));
        QCOMPARE(buf.size(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestFileBuffer)
#include "tst_filebuffer.moc"
