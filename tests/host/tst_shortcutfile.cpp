/*
 * Checks shortcut writing and reading from both sides: a target given to write_shortcut must come
 * back unchanged from read_shortcut and shortcut_target, while cut, damaged or random bytes may at
 * worst raise ShortcutError. The helpers at the top build little-endian images by hand, so the
 * reader also meets a layout that the writer does not produce. All tests share one temporary
 * directory and keep apart by using different file names. round_trip counts the entries of that
 * directory, so it has to stay ahead of the tests that leave other files there; Qt Test runs the
 * slots in the order of declaration.
 */
#include "host/shortcutfile.h"
#include "testutil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Lets the enum be a column type for addColumn and QFETCH in not_a_file. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(testutil::NotAFile)

namespace {

// Low byte first, as the format stores numbers: 0xABCD is appended as CD AB.
void put16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void put32(Bytes& b, std::uint32_t v) { for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k))); }
// Overwrites four bytes that exist already and does not grow the vector, so at + 3 must lie inside
// it. It fills in sizes and offsets once the data behind them has been appended.
void set32(Bytes& b, std::size_t at, std::uint32_t v) { for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (8 * k)); }

Bytes header(std::uint32_t flags)
{
    Bytes b;
    put32(b, 0x4C);
    for (std::uint8_t x : {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46})
        b.push_back(x);
    put32(b, flags);
    put32(b, 0x20);
    // The fields so far take 4 + 16 + 4 + 4 = 28 bytes; the zeros bring the header to the 76 bytes
    // its first field announces.
    b.resize(0x4C, 0);
    return b;
}

// Laid out the way Windows itself writes a shortcut to a local file: an item
// ID list, a short LinkInfo header with ANSI paths only, string data and
// extra data blocks before the terminal block.
Bytes windows_style(const std::string& base, const std::string& suffix)
{
    // HasLinkTargetIDList | HasLinkInfo | HasRelativePath | HasWorkingDir | IsUnicode
    Bytes b = header(0x01 | 0x02 | 0x08 | 0x10 | 0x80);
    put16(b, 6);  // IDList: one 4-byte item and the terminal 2 bytes
    // The item's size counts its own two bytes, so 4 means two bytes of data. The list size above
    // does not count itself: 4 + 2 = 6.
    put16(b, 4);
    put16(b, 0xABCD);
    put16(b, 0);

    // Offsets inside the LinkInfo count from here, not from the start of the file, hence each
    // b.size() - li below.
    const std::size_t li = b.size();
    put32(b, 0);
    put32(b, 0x1C);
    put32(b, 1);
    // Placeholders for the offsets of volume, base path, network part and suffix. The network one
    // stays 0. With them the header is seven fields of 4 bytes, the 0x1C written above, so no
    // Unicode offsets follow.
    for (int k = 0; k < 4; ++k) put32(b, 0);
    set32(b, li + 0x0C, std::uint32_t(b.size() - li));
    // The size 0x14 covers four 4-byte fields, the label with its NUL and the two padding bytes:
    // 16 + 2 + 2 = 20.
    put32(b, 0x14);  // VolumeID with a label "C"
    put32(b, 3);
    put32(b, 0x12345678);
    put32(b, 0x10);
    b.push_back('C');
    b.push_back(0);
    b.resize(b.size() + 2, 0);  // padding a writer may leave
    // Comes to 0x1C + 0x14 = 0x30. With the base "C:\d\" (5 characters and a NUL) the suffix then
    // starts at 0x36.
    set32(b, li + 0x10, std::uint32_t(b.size() - li));
    b.insert(b.end(), base.begin(), base.end());
    b.push_back(0);
    set32(b, li + 0x18, std::uint32_t(b.size() - li));
    b.insert(b.end(), suffix.begin(), suffix.end());
    b.push_back(0);
    // The total can be set only now; it ends with the suffix's NUL and leaves out the strings and
    // blocks that follow.
    set32(b, li, std::uint32_t(b.size() - li));

    for (const char* s : {"..\\x", "C:\\dir"}) {  // relative path, working dir (UTF-16)
        std::string t(s);
        // The count is in UTF-16 units and no terminator is written: "..\x" gives the count 4 and
        // 8 bytes.
        put16(b, std::uint16_t(t.size()));
        for (char c : t) put16(b, std::uint8_t(c));
    }
    // The block's size counts itself: four 4-byte values make 0x10.
    put32(b, 0x10);  // an extra data block we do not read
    put32(b, 0xA0000003);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);  // terminal block
    return b;
}

void write_bytes(const fs::path& f, const Bytes& b)
{
    testutil::write_file(f, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Bytes read_bytes(const fs::path& f)
{
    const std::string s = testutil::read_file(f);
    return Bytes(s.begin(), s.end());
}

}  // namespace

class TestShortcutFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    fs::path dir() const { return fs::path(tmp.path().toStdString()); }

private slots:
    void round_trip_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("ascii") << "/home/u/MontaviPro Drafts/trip";
        QTest::newRow("chinese") << "/home/用户/剪辑草稿/旅行 第一天";
        QTest::newRow("spaces") << "  /a b/ c  ";
        QTest::newRow("comma") << "/data/a,b/c,d";
        QTest::newRow("windows") << "D:\\Drafts\\草稿1";
        // Both characters lie outside the 16-bit range, so each needs a surrogate pair in UTF-16.
        QTest::newRow("astral") << "/x/😀𝄞";
        // 6 + 200 + 1 + 120 = 327 characters, more than a one-byte length could hold.
        QTest::newRow("long") << QString("/root/") + QString("长").repeated(200) + "/" + QString("x").repeated(120);
    }
    void round_trip()
    {
        QFETCH(QString, target);
        const std::string t = target.toStdString();
        const fs::path f = dir() / "rt.lnk";
        clip::write_shortcut(f, t);
        QCOMPARE(QString::fromStdString(clip::read_shortcut(f)), target);
        // In memory: the bytes of the file, read back the same.
        const Bytes written = read_bytes(f);
        const std::string bytes = clip::shortcut_bytes(t);
        QVERIFY(bytes == std::string(written.begin(), written.end()));
        QCOMPARE(QString::fromStdString(clip::shortcut_target(bytes)), target);
        // Rewriting replaces the earlier shortcut.
        clip::write_shortcut(f, t + "2");
        QCOMPARE(QString::fromStdString(clip::read_shortcut(f)), target + "2");
        // Nothing but the shortcut is left behind.
        int files = 0;
        // Anything other than rt.lnk adds 100, so a total of 1 means exactly that one file; a
        // leftover temporary file would give 101.
        for (auto& e : fs::directory_iterator(dir())) files += e.path().filename() == "rt.lnk" ? 1 : 100;
        QCOMPARE(files, 1);
    }

    void header_fields()
    {
        const fs::path f = dir() / "h.lnk";
        clip::write_shortcut(f, "/a/b");
        const Bytes b = read_bytes(f);
        QVERIFY(b.size() > 0x4C + 0x24);
        // The top byte is widened before the shift because 0x80 or more, moved up 24 bits as an
        // int, would run into the sign bit.
        auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; };
        QCOMPARE(u32(0), 0x4Cu);
        // The mask picks the ID list, LinkInfo and Unicode bits and leaves the other flags
        // unchecked.
        QCOMPARE(u32(0x14) & 0x83u, 0x82u);  // HasLinkInfo | IsUnicode, no IDList
        QCOMPARE(u32(0x18), 0x10u);          // a directory
        QCOMPARE(u32(0x3C), 1u);             // ShowCommand
        QCOMPARE(u32(0x4C + 4), 0x24u);      // LinkInfoHeaderSize with Unicode offsets
        QCOMPARE(u32(0x4C) + 0x4C + 4, std::uint32_t(b.size()));  // LinkInfo, then the terminal block
        // The ANSI base path holds "?" for what ASCII cannot hold.
        clip::write_shortcut(f, "/a/草稿");
        const Bytes c = read_bytes(f);
        const std::string s(c.begin(), c.end());
        // The explicit length 6 keeps the NUL in the search string. Two characters of three bytes
        // each must give two question marks, one per character and not one per byte.
        QVERIFY(s.find(std::string("/a/??\0", 6)) != std::string::npos);
    }

    void independent_reader_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("ascii") << "/srv/drafts/trip one";
        QTest::newRow("chinese") << "/home/用户/剪辑草稿/旅行,第一天";
    }
    void independent_reader()
    {
        QFETCH(QString, target);
        const QString lnkinfo = QStandardPaths::findExecutable("lnkinfo");
        // The outside tool is optional, so its absence skips the row and does not fail it.
        if (lnkinfo.isEmpty()) QSKIP("lnkinfo is not installed");
        const fs::path f = dir() / "ind.lnk";
        clip::write_shortcut(f, target.toStdString());
        QProcess p;
        p.start(lnkinfo, {QString::fromStdString(f.string())});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The spaces after the colon are swallowed by the pattern, so a target that begins with a
        // space could not be compared here.
        const QRegularExpression re("Local path\\s*:\\s*([^\\n]*)");
        const auto m = re.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QCOMPARE(m.captured(1), target);
    }

    void windows_written_layout()
    {
        const fs::path f = dir() / "win.lnk";
        write_bytes(f, windows_style("C:\\Users\\u\\Drafts\\", "trip"));
        QCOMPARE(clip::read_shortcut(f), std::string("C:\\Users\\u\\Drafts\\trip"));
    }

    void truncation_at_every_length()
    {
        const fs::path good = dir() / "full.lnk";
        clip::write_shortcut(good, "/home/用户/草稿");
        std::vector<Bytes> files{read_bytes(good), windows_style("C:\\d\\", "x")};
        const fs::path f = dir() / "cut.lnk";
        for (const Bytes& full : files) {
            // Stops one byte short of the full length, since the whole file is valid. Losing just
            // the last byte of the terminal block must already be an error.
            for (std::size_t n = 0; n < full.size(); ++n) {
                write_bytes(f, Bytes(full.begin(), full.begin() + n));
                QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(f));
                QVERIFY_THROWS_EXCEPTION(clip::ShortcutError,
                                         clip::shortcut_target(std::string(full.begin(), full.begin() + n)));
            }
        }
    }

    void damaged_fields_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<quint32>("value");
        // Offsets into the file we write: 0x4C is the start of the LinkInfo.
        QTest::newRow("header size") << 0 << 0x4Du;
        QTest::newRow("clsid") << 4 << 0u;
        // With the ID list bit set, the bytes at 0x4C stand for the list's size, though a LinkInfo
        // begins there.
        QTest::newRow("idlist flag, no room") << 0x14 << 0x83u;
        QTest::newRow("linkinfo size huge") << 0x4C << 0xFFFFFFF0u;
        QTest::newRow("linkinfo size below header") << 0x4C << 0x10u;
        // The + binds tighter than <<, so the sum is one cell and the value the next.
        QTest::newRow("linkinfo header tiny") << 0x4C + 4 << 4u;
        QTest::newRow("volume offset out") << 0x4C + 0x0C << 0x7FFFFFFFu;
        QTest::newRow("base offset out") << 0x4C + 0x10 << 0x1000u;
        QTest::newRow("unicode base offset out") << 0x4C + 0x1C << 0xFFFFFFFFu;
        QTest::newRow("suffix offset out") << 0x4C + 0x20 << 0x9999u;
        QTest::newRow("no local path flags") << 0x4C + 8 << 0u;
        QTest::newRow("volume size huge") << 0x4C + 0x24 << 0xFFFFu;
    }
    void damaged_fields()
    {
        QFETCH(int, offset);
        QFETCH(quint32, value);
        const fs::path f = dir() / "dmg.lnk";
        clip::write_shortcut(f, "/a/b");
        Bytes b = read_bytes(f);
        // The length of the file does not change, so the one field is all that is wrong with it.
        set32(b, std::size_t(offset), value);
        write_bytes(f, b);
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(f));
    }

    void unterminated_and_broken_strings()
    {
        const fs::path f = dir() / "str.lnk";
        clip::write_shortcut(f, "/ab");
        Bytes b = read_bytes(f);
        // Unicode base path "/ab\0" sits right before the suffix's two NUL bytes and the terminal block.
        const std::size_t end = b.size() - 4;
        // Counting back from end: the suffix's NUL is at end - 2, the base path's at end - 4, 'b'
        // at end - 6 and 'a' at end - 8, two bytes each.
        Bytes lone = b;
        lone[end - 8] = 0x00;  // 'a' -> a lone low surrogate
        lone[end - 7] = 0xDC;
        write_bytes(f, lone);
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(f));
        // The last string of the LinkInfo loses its terminator.
        Bytes open = b;
        // The zero bytes of the terminal block come right after, so a reader that searched beyond
        // the LinkInfo would find a terminator there and accept the file.
        open[end - 2] = 'x';
        write_bytes(f, open);
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(f));
    }

    void garbage_and_non_files()
    {
        // A fixed seed makes the 2000 rounds the same on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        const fs::path f = dir() / "junk.lnk";
        const Bytes proper = read_bytes([&] { clip::write_shortcut(f, "/a/b"); return f; }());
        for (int round = 0; round < 2000; ++round) {
            Bytes b;
            if (round % 2) {
                b.resize(rng() % 400);
                for (auto& x : b) x = std::uint8_t(rng());
            } else {
                // A real header followed by noise reaches the deeper checks.
                b = proper;
                // Changes at most four bytes, all behind the header, as an index may be drawn
                // twice.
                for (int k = 0; k < 4; ++k) b[0x4C + rng() % (b.size() - 0x4C)] = std::uint8_t(rng());
            }
            write_bytes(f, b);
            // Noise may happen to leave a readable shortcut, so success and ShortcutError both
            // pass; another exception or a crash does not.
            try {
                clip::read_shortcut(f);
            } catch (const clip::ShortcutError&) {
            }
        }
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(dir() / "missing.lnk"));
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::read_shortcut(dir()));
    }

    void not_a_file_data()
    {
        QTest::addColumn<testutil::NotAFile>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("pipe") << testutil::NotAFile::Pipe << "无法读取：这是一个管道，不是文件";
        QTest::newRow("link to /dev/zero") << testutil::NotAFile::LinkToZero << "无法读取：这是一个设备，不是文件";
    }
    void not_a_file()
    {
        QFETCH(testutil::NotAFile, kind);
        QFETCH(QString, cause);
        const fs::path f = dir() / (kind == testutil::NotAFile::Pipe ? "pipe.lnk" : "zero.lnk");
        QVERIFY(testutil::put_not_a_file(kind, f));
        try {
            // Opening a pipe for reading waits for a writer, and /dev/zero has no end, so a reader
            // that did not look at the kind of file first would hang here.
            clip::read_shortcut(f);
            QFAIL("read");
        } catch (const clip::ShortcutError& e) {
            QCOMPARE(e.file(), f.string());
            QCOMPARE(QString::fromStdString(e.cause()), cause);
        }
    }

    void writer_refusals()
    {
        const fs::path f = dir() / "bad.lnk";
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::write_shortcut(f, ""));
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::write_shortcut(f, "/a/\xff\xfe"));
        // The length is given so that the NUL inside is kept; stored as a terminated string, the
        // target would read back as "/a".
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::write_shortcut(f, std::string("/a\0b", 4)));
        QVERIFY_THROWS_EXCEPTION(clip::ShortcutError, clip::write_shortcut(dir() / "no/such/dir/x.lnk", "/a"));
        // No earlier test uses this name, so a file here would come from one of the refused calls.
        QVERIFY(!fs::exists(f));
    }
};

QTEST_GUILESS_MAIN(TestShortcutFile)
#include "tst_shortcutfile.moc"
