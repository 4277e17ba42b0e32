/*
 * Checks that a package folder's config.ini is read back faithfully, and that something else in
 * its place is refused. One test sends text from package_config_text through PackageFile::read and
 * compares the parsed values. The other is driven by a table: a row names what to put at the path
 * and which words the resulting FileError must hold. The test object has one temporary folder for
 * its whole life, so the cases keep apart by using differently named subfolders.
 */
#include "testutil.h"
#include "transfer/packagefile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::write_file;

class TestPackageFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path dir() const { return fs::path(tmp_.path().toStdString()); }

private slots:
    // What the pack writes reads back: places, what was missing, what was cancelled.
    void written_config_reads_back()
    {
        clip::Settings snapshot;
        snapshot.merge_text("[paths]\nmeta_path_simp = D:/a,D:/b\n");
        const std::vector<clip::transfer::MetaPlace> places{{"D:/a/C0001.MP4", "C0001.MP4"},
                                                            {"D:/b/C0001.MP4", "2/C0001.MP4"}};
        // Two kinds of skipped item go in, but the link must not turn up in missing(), which
        // reports just the media file.
        const std::vector<clip::Skipped> left{{clip::SkipKind::MissingMedia, "Trip", "D:/a/gone.mp4"},
                                              {clip::SkipKind::Link, "Trip", "/x/link"}};
        const std::string text =
            clip::transfer::package_config_text(snapshot, places, left, {}, {"D:/a/big.mov", "D:/b/line\nbreak.mov"});
        write_file(dir() / "p" / "config.ini", text);

        const auto pkg = clip::transfer::PackageFile::read((dir() / "p").string());
        // The first place keeps its source's own file name, so it does not count as moved; the
        // second went to folder 2 and does.
        const auto moved = pkg.moved_files();
        QCOMPARE(moved.size(), std::size_t(1));
        QCOMPARE(moved[0].source, std::string("D:/b/C0001.MP4"));
        QCOMPARE(moved[0].relative, std::string("2/C0001.MP4"));
        QCOMPARE(pkg.missing(), std::vector<std::string>{"D:/a/gone.mp4"});
        // The line break in the second name comes back as a backslash and an n. Written raw, it
        // would split the value over two lines of the ini text.
        QCOMPARE(pkg.cancelled(), (std::vector<std::string>{"D:/a/big.mov", "D:/b/line\\nbreak.mov"}));
        QCOMPARE(*pkg.settings().get_path("paths", "meta_path_simp"), std::string("D:/a,D:/b"));
    }

    // The package's own files are input: nothing but a plain file of a sane
    // size is read, and nothing waits on a pipe or reads a device without end.
    void only_plain_small_files_are_read_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("named pipe") << "fifo" << "管道";
        QTest::newRow("link to /dev/zero") << "zero" << "链接";
        QTest::newRow("link to a file") << "link" << "链接";
        QTest::newRow("folder") << "folder" << "无法读取";
        QTest::newRow("too big") << "big" << "过大";
        QTest::newRow("missing") << "none" << "找不到";
    }
    void only_plain_small_files_are_read()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        const fs::path root = dir() / kind.toStdString();
        fs::create_directories(root);
        const fs::path f = root / "config.ini";
        // Opening a pipe for reading blocks until a writer comes, and none does here, so a reader
        // that opened first and checked later would hang the test.
        if (kind == "fifo") QCOMPARE(mkfifo(f.c_str(), 0600), 0);
        if (kind == "zero") fs::create_symlink("/dev/zero", f);
        if (kind == "link") {
            write_file(root / "real.ini", "[paths]\n");
            fs::create_symlink(root / "real.ini", f);
        }
        if (kind == "folder") fs::create_directories(f);
        if (kind == "big") {
            write_file(f, "[paths]\n");
            // The text itself is a valid section and the size is one byte over the limit, so size
            // is the one ground for refusal.
            fs::resize_file(f, clip::transfer::kPackageTextLimit + 1);
        }
        // For "none" nothing was created, so the folder exists without a config.ini. In every row
        // the error must name config.ini itself, also where that is a link to something else.
        try {
            clip::transfer::PackageFile::read(root.string());
            QFAIL("read");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), f.string());
            QVERIFY2(e.cause().find(cause.toStdString()) != std::string::npos, e.cause().c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestPackageFile)
#include "tst_packagefile.moc"
