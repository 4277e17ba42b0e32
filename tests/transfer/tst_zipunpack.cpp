// Unpacking zipped packages: hostile archives are refused and nothing is
// written outside the temporary folder.
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/zipunpack.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;
using testutil::read_file;

namespace {

// Writes a zip with a valid package layout plus one extra entry, with Python's
// zipfile. Kinds: "name" (the entry's name as given), "link" (a symbolic
// link entry), "lying" (a file whose recorded size is one byte short),
// "damaged" (a file whose deflated data begins with an invalid block).
const char* const kMakeZip = R"(
import sys, zipfile, struct, stat
path, kind, name = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('config.ini', '[paths]\n')
    z.writestr('Trip/draft_content.json', '{}')
    if kind == 'link':
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(info, '/etc')
    else:
        z.writestr(name, 'x' * 5000)
if kind == 'lying':
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    local = info.header_offset
    struct.pack_into('<I', data, local + 22, info.file_size - 1)
    central = data.rfind(b'PK\x01\x02' + data[local + 4:local + 6])
    while central >= 0:
        n = struct.unpack_from('<H', data, central + 28)[0]
        if data[central + 46:central + 46 + n] == name.encode():
            struct.pack_into('<I', data, central + 24, info.file_size - 1)
            break
        central = data.rfind(b'PK\x01\x02', 0, central)
    open(path, 'wb').write(bytes(data))
if kind == 'second directory':
    # An empty end-of-directory record after the real one.
    open(path, 'ab').write(b'PK\x05\x06' + bytes(18))
if kind == 'damaged':
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    local = info.header_offset
    n, m = struct.unpack_from('<HH', data, local + 26)
    data[local + 30 + n + m] = 0xFF
    open(path, 'wb').write(bytes(data))
)";

// Returns false when python3 is absent, takes over a minute or fails in the script. Callers verify
// the result, so a missing archive is not mistaken for a refused one.
bool make_zip(const fs::path& zip, const QString& kind, const QString& name)
{
    QProcess p;
    // The arguments go to the process without a shell, so backslashes, spaces and Chinese
    // characters in names arrive as written.
    p.start("python3", {"-c", kMakeZip, QString::fromStdString(zip.string()), kind, name});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Lists folders as well as files, relative to dir, so even an empty folder left behind is noticed.
// The sort makes the order independent of the file system.
std::vector<std::string> everything_under(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Builds small archives, hands them to zip_package_draft or unpack_package and then looks at the
// disk. Recognising a package answers with a draft name or an empty string, while a refused
// unpacking throws UnpackError and a cancelled one returns an empty string. The tests make their
// temporary directory anew, per data row too, so they can demand that it holds exactly the
// expected paths.
class TestZipUnpack : public QObject {
    Q_OBJECT

private slots:
    // Covers names that leave the target folder, an entry type that could lead out of it, and
    // archives whose records contradict themselves.
    void hostile_archives_are_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("parent component") << "name" << "../x";
        QTest::newRow("parent inside") << "name" << "Trip/../../x";
        QTest::newRow("absolute") << "name" << "/abs/x";
        // On Windows C:x is relative to the current folder of drive C, so it leaves the target
        // without a slash or a parent component. It must be refused on other systems too.
        QTest::newRow("drive letter") << "name" << "C:x";
        QTest::newRow("drive and backslash") << "name" << "C:\\x";
        // Backslashes separate folders on Windows, so this name climbs just as its forward-slash
        // twin does.
        QTest::newRow("backslash parent") << "name" << "Trip\\..\\..\\x";
        QTest::newRow("symbolic link") << "link" << "Trip/link";
        // The file holds 5000 bytes, while both its local and its central header say 4999.
        QTest::newRow("lying size") << "lying" << "Trip/big.bin";
        QTest::newRow("second directory") << "second directory" << "Trip/big.bin";
    }
    void hostile_archives_are_refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        // The archive and the media folder lie two levels deep in separate branches. A name that
        // climbs out of the unpacking folder still lands under base, where the listing at the end
        // finds it.
        const fs::path zip = base / "in" / "p.zip";
        const fs::path media = base / "box" / "media";
        fs::create_directories(zip.parent_path());
        fs::create_directories(media);
        QVERIFY(make_zip(zip, kind, name));
        // Recognition reads the layout only and still names the draft, so the refusal has to come
        // from unpack_package itself.
        QCOMPARE(clip::transfer::zip_package_draft(zip.string()), std::string("Trip"));
        // Read before the attempt, to show afterwards that the archive was not touched.
        const std::string before = read_file(zip);

        FakeReporter rep;
        try {
            clip::transfer::unpack_package(zip.string(), media.string(), rep);
            QFAIL("a hostile archive was unpacked");
        } catch (const clip::transfer::UnpackError& e) {
            // The error names the archive the user chose, not the entry or a temporary path.
            QCOMPARE(e.file(), zip.string());
            // The phrase means "refuses to unpack". It tells a deliberate refusal from an ordinary
            // read or write error.
            QVERIFY2(e.cause().find("拒绝解压") != std::string::npos, e.cause().c_str());
        }
        // Nothing written anywhere: not in the media folder, not beside it, not beside the zip.
        QCOMPARE(everything_under(base), (std::vector<std::string>{"box", "box/media", "in", "in/p.zip"}));
        QCOMPARE(read_file(zip), before);
    }

    // What libzip reports reaches the user in words, not as its error number.
    void unreadable_archives_are_named_in_words_data()
    {
        // The cause column holds only the start of the message. The damaged row stops at the
        // opening bracket, since the detail that follows is not compared.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("not a zip") << "text" << "无法读取压缩文件：不是压缩文件，拒绝解压";
        QTest::newRow("damaged data") << "damaged" << "条目“Trip/big.bin”的数据与记录的大小不符或已损坏（";
    }
    void unreadable_archives_are_named_in_words()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        const fs::path zip = base / "p.zip";
        fs::create_directories(base / "media");
        // A text file is no archive from its first byte, so the Python script is needed for the
        // other kind alone.
        if (kind == "text") testutil::write_file(zip, "this is no archive");
        else QVERIFY(make_zip(zip, kind, "Trip/big.bin"));
        FakeReporter rep;
        try {
            clip::transfer::unpack_package(zip.string(), (base / "media").string(), rep);
            QFAIL("an unreadable archive was unpacked");
        } catch (const clip::transfer::UnpackError& e) {
            QVERIFY2(e.cause().starts_with(cause.toStdString()), e.cause().c_str());
            QVERIFY2(e.cause().ends_with("拒绝解压"), e.cause().c_str());
            // Neither the library's name nor the Chinese word for "code" may reach the user.
            QVERIFY2(e.cause().find("libzip") == std::string::npos && e.cause().find("代码") == std::string::npos,
                     e.cause().c_str());
        }
        // The damage shows only while the data is being inflated, so this also proves that entries
        // unpacked before it are removed again.
        QVERIFY(fs::is_empty(base / "media"));
    }

    void package_layout_is_recognised_data()
    {
        QTest::addColumn<QString>("entries");  // ';'-separated names
        // An empty draft means that the archive is not taken for a package.
        QTest::addColumn<QString>("draft");
        QTest::newRow("package") << "config.ini;Trip/draft_content.json;meta/a.mp4" << "Trip";
        QTest::newRow("no config.ini") << "Trip/draft_content.json" << "";
        // Two drafts leave no single answer, so neither is chosen.
        QTest::newRow("two drafts") << "config.ini;A/draft_content.json;B/draft_content.json" << "";
        QTest::newRow("draft one level down") << "config.ini;x/Trip/draft_content.json" << "";
        QTest::newRow("not a zip") << "" << "";
        // Zipped from the package folder itself, as Windows' "send to" does.
        QTest::newRow("package folder") << "包/config.ini;包/Trip/draft_content.json;包/meta/a.mp4" << "Trip";
        QTest::newRow("package folder, folder entries")
            << "P/;P/config.ini;P/Trip/;P/Trip/draft_content.json;P/meta/" << "Trip";
        QTest::newRow("package folder and a file") << "P/config.ini;P/Trip/draft_content.json;readme.txt" << "";
        QTest::newRow("package folder and a folder") << "P/config.ini;P/Trip/draft_content.json;Q/x" << "";
        // Px begins with the same letter as P. Comparing prefixes without the slash would count
        // Px/a as lying inside P and accept the archive.
        QTest::newRow("package folder and its name") << "P/config.ini;P/Trip/draft_content.json;Px/a" << "";
        // One wrapping folder is looked through, a second is not.
        QTest::newRow("package two folders down") << "a/P/config.ini;a/P/Trip/draft_content.json" << "";
        QTest::newRow("package folder, two drafts") << "P/config.ini;P/A/draft_content.json;P/B/draft_content.json" << "";
    }
    void package_layout_is_recognised()
    {
        QFETCH(QString, entries);
        QFETCH(QString, draft);
        QTemporaryDir tmp;
        const fs::path zip = fs::path(tmp.path().toStdString()) / "p.zip";
        if (entries.isEmpty()) {
            // The text starts with PK, the first two bytes of a real zip, so a glance at those is
            // not enough to pass. The answer is an empty string and not an exception.
            testutil::write_file(zip, "PK but not a zip");
        } else {
            QProcess p;
            p.start("python3", {"-c",
                                "import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "    for n in sys.argv[2].split(';'): z.writestr(n, '{}')\n",
                                QString::fromStdString(zip.string()), entries});
            QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
        }
        QCOMPARE(QString::fromStdString(clip::transfer::zip_package_draft(zip.string())), draft);
    }

    // Names as the archive's writer meant them: UTF-8 (marked or not), else
    // the Chinese code page of Windows; control characters never re-mapped;
    // a name that is neither is refused, naming it.
    void entry_names_are_read_data()
    {
        // Names are held as bytes because some of them are not valid UTF-8 and would be changed by
        // a QString.
        QTest::addColumn<QByteArray>("stored");  // the name's bytes after "meta/"
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("name");       // as unpacked; empty: refused
        // The second byte equals an ASCII backslash. Splitting or checking the name before it is
        // decoded would cut the first character in half.
        const QByteArray gbk("\x81\x5c\xb3\xb5 \xcb\xd8\xb2\xc4.mp4");  // "乗车 素材.mp4", a 0x5C trail byte
        QTest::newRow("code page 936, no flag") << gbk << false << QString("乗车 素材.mp4");
        QTest::newRow("UTF-8, no flag") << QByteArray("乗车 素材.mp4") << false << QString("乗车 素材.mp4");
        QTest::newRow("UTF-8, flag") << QByteArray("乗车 素材.mp4") << true << QString("乗车 素材.mp4");
        QTest::newRow("control character") << QByteArray("a\x01b.mp4") << false << QString("a\x01b.mp4");
        // 0x81 cannot begin a UTF-8 character, and in code page 936 it needs a second byte of at
        // least 0x40, which 0x20 is not.
        QTest::newRow("neither") << QByteArray("\x81\x20.mp4") << false << QString();
        // The flag promises UTF-8. When the bytes break that promise the name is refused, without
        // trying the code page.
        QTest::newRow("flag on code page 936") << gbk << true << QString();
    }
    void entry_names_are_read()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, flag);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        const fs::path zip = base / "p.zip";
        fs::create_directories(base / "media");
        // Python's zipfile encodes names and sets the flag by itself, so the test's own writer is
        // used to put bytes and flag in as given.
        testutil::write_raw_zip(zip, {{"config.ini", "[paths]\n"},
                                      {"Trip/draft_content.json", "{}"},
                                      {"meta/" + stored.toStdString(), "clip", flag}});
        FakeReporter rep;
        if (name.isEmpty()) {
            try {
                clip::transfer::unpack_package(zip.string(), (base / "media").string(), rep);
                QFAIL("a name that cannot be read was unpacked");
            } catch (const clip::transfer::UnpackError& e) {
                QVERIFY2(e.cause().ends_with("拒绝解压"), e.cause().c_str());
            }
            QVERIFY(fs::is_empty(base / "media"));
            // A refused row ends here; what follows needs an unpacked folder.
            return;
        }
        QCOMPARE(clip::transfer::zip_package_draft(zip.string()), std::string("Trip"));
        const std::string folder = clip::transfer::unpack_package(zip.string(), (base / "media").string(), rep);
        QVERIFY(!folder.empty());
        std::vector<std::string> media;
        for (const auto& e : fs::directory_iterator(fs::path(folder) / "meta")) media.push_back(e.path().filename().string());
        // Comparing the whole listing also rules out a second file under a garbled name or a
        // folder made from a split one.
        QCOMPARE(media, std::vector<std::string>{name.toStdString()});
        QCOMPARE(read_file(fs::path(folder) / "meta" / name.toStdString()), std::string("clip"));
    }

    // A package whose draft folder and config.ini entries are named in code page 936.
    void draft_named_in_code_page_936_is_found()
    {
        QTemporaryDir tmp;
        const fs::path zip = fs::path(tmp.path().toStdString()) / "p.zip";
        // The four bytes are two characters in code page 936. They come back as UTF-8, where the
        // same name takes six bytes.
        testutil::write_raw_zip(zip, {{"config.ini", "[paths]\n"}, {"\xc2\xc3\xd0\xd0/draft_content.json", "{}"}});
        QCOMPARE(clip::transfer::zip_package_draft(zip.string()), std::string("旅行"));
    }

    // The package folder at the archive's root is unpacked as the package:
    // its files at the root of what the import reads, whatever the names' code.
    void package_folder_is_unwrapped_data()
    {
        // The two rows differ in the names' encoding and the flag that goes with it; the expected
        // result is the same for both.
        QTest::addColumn<QByteArray>("folder");  // the package folder's name as stored
        QTest::addColumn<QByteArray>("draft");
        QTest::addColumn<bool>("flag");
        QTest::newRow("UTF-8") << QByteArray("旅行包") << QByteArray("旅行") << true;
        QTest::newRow("code page 936") << QByteArray("\xc2\xc3\xd0\xd0\xb0\xfc") << QByteArray("\xc2\xc3\xd0\xd0") << false;
    }
    void package_folder_is_unwrapped()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, draft);
        QFETCH(bool, flag);
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        const fs::path zip = base / "p.zip";
        fs::create_directories(base / "media");
        // Both end in a slash so that entry names can be put together by appending.
        const std::string top = folder.toStdString() + "/", inner = draft.toStdString() + "/";
        testutil::write_raw_zip(zip, {{top, "", flag},
                                      {top + "config.ini", "[paths]\n", flag},
                                      {top + inner + "draft_content.json", "{}", flag},
                                      {top + "meta/a.mp4", "clip", flag},
                                      {top + "checksums.xxh128", "sums", flag}});
        // The draft is named without the folder around it.
        QCOMPARE(clip::transfer::zip_package_draft(zip.string()), std::string("旅行"));
        FakeReporter rep;
        const std::string out = clip::transfer::unpack_package(zip.string(), (base / "media").string(), rep);
        QVERIFY(!out.empty());
        // The wrapping folder is absent from the list and its contents have moved up one level.
        // Chinese names sort last because their UTF-8 bytes are above all ASCII ones.
        QCOMPARE(everything_under(out), (std::vector<std::string>{"checksums.xxh128", "config.ini", "meta", "meta/a.mp4",
                                                                   "旅行", "旅行/draft_content.json"}));
        QCOMPARE(read_file(fs::path(out) / "meta" / "a.mp4"), std::string("clip"));
    }

    void cancel_leaves_nothing()
    {
        QTemporaryDir tmp;
        const fs::path base(tmp.path().toStdString());
        const fs::path zip = base / "p.zip";
        QVERIFY(make_zip(zip, "name", "meta/a.mp4"));
        fs::create_directories(base / "media");
        FakeReporter rep;
        // Set before the call, so the cancel is already waiting when the first progress report
        // comes.
        rep.cancel_after_progress = 0;
        // A cancel is not an error: it gives an empty path, and callers must test for that before
        // using the result as a folder.
        QCOMPARE(clip::transfer::unpack_package(zip.string(), (base / "media").string(), rep), std::string());
        QVERIFY(fs::is_empty(base / "media"));
    }
};

// The guiless main starts a QCoreApplication, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TestZipUnpack)
#include "tst_zipunpack.moc"
