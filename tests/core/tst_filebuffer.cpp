/*
 * Reads paths of many kinds through FileBuffer and checks both the result and what the buffer then
 * holds: regular files of several sizes, a /proc file, a pipe, a device, a folder and a missing
 * name. read() returns an error code that is false on success, hence the negated calls. The tests
 * share no state, and those that need files make their own temporary folder.
 */
#include "core/errortext.h"
#include "core/filebuffer.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include <sys/stat.h>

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
        // The extra 7 bytes keep the size, 3145735, off a MiB boundary, so the last read is a
        // short one.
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
        // The letters run from 'a' to 'w' and start again after 23 bytes. As 23 is odd, a
        // power-of-two block put in the wrong place breaks the match, and no letter equals the
        // zero padding.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
        testutil::write_file(file, bytes);

        clip::FileBuffer buf;
        QVERIFY(!buf.read(file.string(), std::size_t(padding)));
        QCOMPARE(buf.view(), std::string_view(bytes));
        // The padding lies past size(), so the view above does not cover it. With size 5 and
        // padding 64, indexes 5 to 68 must be zero.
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

    void pipes_are_read_without_waiting_for_a_writer()
    {
        QTemporaryDir dir;
        const std::string pipe = dir.filePath("draft_content.json").toStdString();
        QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
        // No writer: it reads as empty at once (opening it used to wait for one for ever).
        clip::FileBuffer buf;
        QVERIFY(!buf.read(pipe));
        QCOMPARE(buf.size(), std::size_t(0));
    }

    void devices_are_refused()
    {
        // Its reads never end.
        clip::FileBuffer buf;
        const std::error_code ec = buf.read("/dev/zero");
        QCOMPARE(ec, clip::device_not_file());
        QCOMPARE(clip::system_error_text(ec), std::string("这是一个设备，不是文件"));
        QCOMPARE(buf.size(), std::size_t(0));
    }

    void errors_leave_it_empty()
    {
        QTemporaryDir dir;
        clip::FileBuffer buf;
        testutil::write_file(fs::path(dir.path().toStdString()) / "x", "data");
        // Fills the buffer first, so the zero sizes below show that a failed read drops the
        // earlier content.
        QVERIFY(!buf.read(dir.filePath("x").toStdString()));
        QCOMPARE(buf.read(dir.filePath("missing").toStdString()), std::make_error_code(std::errc::no_such_file_or_directory));
        QCOMPARE(buf.size(), std::size_t(0));
        QCOMPARE(buf.read(dir.path().toStdString()), std::make_error_code(std::errc::is_a_directory));
        QCOMPARE(buf.size(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestFileBuffer)
#include "tst_filebuffer.moc"
