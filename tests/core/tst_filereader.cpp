// The bounded read of a whole small file: plain files only, never a wait on a
// pipe, never past the limit.
#include "core/errortext.h"
#include "core/filereader.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;

// Makes std::error_code a type the `expected` column can hold and QFETCH can take out again; the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::error_code)

namespace {

enum class Put { File, Pipe, LinkToZero, Folder, LinkToFile, Missing };

// What `put` leaves at dir/config.ini (a file holds "abc"); empty when the system refused.
std::string place(const QTemporaryDir& dir, Put put)
{
    const fs::path base(dir.path().toStdString());
    const fs::path at = base / "config.ini";
    switch (put) {
    case Put::File: testutil::write_file(at, "abc"); break;
    case Put::Pipe:
        // A refusal comes back as an empty path, which only_plain_files_are_read checks before it
        // reads, so a failed setup is not mistaken for a wrong error code.
        if (!testutil::put_not_a_file(testutil::NotAFile::Pipe, at)) return {};
        break;
    case Put::LinkToZero:
        if (!testutil::put_not_a_file(testutil::NotAFile::LinkToZero, at)) return {};
        break;
    case Put::Folder: fs::create_directory(at); break;
    case Put::LinkToFile:
        // The target lies beside the link and exists, so following the link yields "abc" and only
        // Links::Refuse can make this case fail.
        testutil::write_file(base / "real.ini", "abc");
        fs::create_symlink(base / "real.ini", at);
        break;
    // Nothing is made, yet the path is still returned: a path that is not empty does not promise
    // that something is there.
    case Put::Missing: break;
    }
    return at.string();
}

}  // namespace

class TestFileReader : public QObject {
    Q_OBJECT

private slots:
    void whole_files_within_the_limit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("fits");
        QTest::newRow("empty") << 0 << 0 << true;
        // The limit is inclusive: 100000 bytes pass a limit of 100000, while 100001 in the next
        // row do not.
        QTest::newRow("at the limit") << 100000 << 100000 << true;
        QTest::newRow("one byte over") << 100001 << 100000 << false;
        QTest::newRow("far over") << 3 * 1024 * 1024 << 4096 << false;
    }
    void whole_files_within_the_limit()
    {
        QFETCH(int, size);
        QFETCH(int, limit);
        QFETCH(bool, fits);
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "checksums.xxh128";
        std::string bytes(std::size_t(size), '\0');
        // The letters repeat every 23 bytes, which divides no power of two. A 4096-byte piece put
        // one place too late would start two letters off (4096 % 23 = 2), so the comparison
        // catches misplaced pieces as well as a wrong length.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
        testutil::write_file(file, bytes);

        // Filled beforehand so that the checks below prove `out` is replaced on success, even by
        // an empty file, and cleared on failure.
        std::string out = "left over";
        const std::error_code ec = clip::read_whole_file(file.string(), std::size_t(limit), out);
        if (fits) {
            QVERIFY(!ec);
            QCOMPARE(out, bytes);
        } else {
            QCOMPARE(ec, std::make_error_code(std::errc::file_too_large));
            QVERIFY(out.empty());
        }
    }

    void files_without_a_size_are_read_to_their_end_within_the_limit()
    {
        // /proc reports a size of 0; its mountinfo is a few KiB at least.
        std::string out;
        QVERIFY(!clip::read_whole_file("/proc/self/mountinfo", 1 << 24, out));
        QVERIFY(out.size() > 0);
        QVERIFY(out.find(" - ") != std::string::npos);
        QVERIFY(out.back() == '\n');
        // The reported size of 0 is within 16, so this refusal has to come from counting the bytes
        // read. `out` still holds the text of the first read, which must be gone afterwards.
        QCOMPARE(clip::read_whole_file("/proc/self/mountinfo", 16, out), std::make_error_code(std::errc::file_too_large));
        QVERIFY(out.empty());
    }

    void only_plain_files_are_read_data()
    {
        QTest::addColumn<Put>("put");
        QTest::addColumn<clip::Links>("links");
        QTest::addColumn<std::error_code>("expected");
        QTest::addColumn<QString>("cause");
        using clip::Links;
        // A default error_code has the value 0 and stands for success.
        const std::error_code none;
        // The pipe has no writer: opening it used to wait for one for ever.
        QTest::newRow("pipe") << Put::Pipe << Links::Follow << clip::pipe_not_file() << "这是一个管道，不是文件";
        QTest::newRow("link to /dev/zero") << Put::LinkToZero << Links::Follow << clip::device_not_file()
                                           << "这是一个设备，不是文件";
        // The same link as in the row above: followed, it is judged by its target, a device;
        // refused, by being a link, whatever it points to.
        QTest::newRow("link to /dev/zero, refused") << Put::LinkToZero << Links::Refuse << clip::link_not_file()
                                                    << "这是一个链接，不是文件";
        QTest::newRow("link to a file, refused") << Put::LinkToFile << Links::Refuse << clip::link_not_file()
                                                 << "这是一个链接，不是文件";
        QTest::newRow("link to a file, followed") << Put::LinkToFile << Links::Follow << none << "";
        QTest::newRow("folder") << Put::Folder << Links::Follow << std::make_error_code(std::errc::is_a_directory)
                                << "这是一个文件夹，不是文件";
        // With links refused, a missing name must still be reported as missing, not as a link.
        QTest::newRow("missing") << Put::Missing << Links::Refuse
                                 << std::make_error_code(std::errc::no_such_file_or_directory) << "文件或文件夹不存在";
        QTest::newRow("file, links refused") << Put::File << Links::Refuse << none << "";
    }
    void only_plain_files_are_read()
    {
        QFETCH(Put, put);
        QFETCH(clip::Links, links);
        QFETCH(std::error_code, expected);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const std::string file = place(dir, put);
        QVERIFY(!file.empty());
        std::string out;
        const std::error_code ec = clip::read_whole_file(file, 1 << 20, out, links);
        // Equality of two error_codes covers the category as well as the number, so the same errno
        // value under another category would fail here.
        QCOMPARE(ec, expected);
        // The text is looked up only for rows that expect an error; the others compare an empty
        // string with their empty cause.
        QCOMPARE(QString::fromStdString(expected ? clip::system_error_text(ec) : std::string()), cause);
        QCOMPARE(out, std::string(ec ? "" : "abc"));
    }

    // Uses FileReader directly, because read_whole_file gives no view of the descriptor. After a
    // refused open, fd() must be -1, so that no descriptor stays open on the pipe.
    void a_refused_file_is_let_go()
    {
        QTemporaryDir dir;
        const std::string pipe = place(dir, Put::Pipe);
        QVERIFY(!pipe.empty());
        clip::FileReader in;
        QCOMPARE(in.open(pipe, true), clip::pipe_not_file());
        QCOMPARE(in.fd(), -1);
    }
};

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"
