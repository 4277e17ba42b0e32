#include "host/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/verify.h"
#include "transfer/ziparchive.h"
#include "transfer/zipunpack.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

Q_DECLARE_METATYPE(testutil::NotAFile)

namespace {

// A draft with two clips packed on one machine, to be imported on another.
struct Carry {
    // Must stay the first member: base is built from its path, and a and b from base. Destruction
    // runs in reverse, so the directory is removed after both environments are gone.
    QTemporaryDir tmp;
    fs::path base{tmp.path().toStdString()};
    testutil::HostEnv a{base / "first"}, b{base / "second"};
    std::string clip1, clip2, package;

    explicit Carry(bool zip = false)
    {
        a.write_config();
        b.write_config();
        clip1 = (a.base / "Shoot" / "a.mp4").string();
        clip2 = (a.base / "Shoot" / "b.mp4").string();
        // 300000 bytes plus the three of the word end make 300003, the size that later tests
        // expect in the size list and in the truncation message. The length also leaves room for a
        // flip at offset 1234 and a cut to 1000 bytes.
        write_file(clip1, std::string(300000, 'a') + "end");
        write_file(clip2, "clip b");
        // The paths go into the JSON unescaped, which holds only while the temporary path contains
        // no quote or backslash.
        const std::string meta = "{\"draft_materials\":[{\"value\":[{\"file_Path\":\"" + clip1 +
                                 "\"},{\"file_Path\":\"" + clip2 + "\"}]}]}";
        const fs::path draft = a.make_draft("Trip", "{\"v\":\"" + clip1 + "\"}", meta);
        FakeReporter r;
        clip::PathManager store(a.workdir, a.desktop.string());
        clip::transfer::PackOptions o;
        o.export_dir = (base / "carry").string();
        o.group = {draft.string()};
        o.zip = zip;
        fs::create_directories(o.export_dir);
        package = clip::transfer::pack_drafts(store, o, r).paths.at(0);
    }

    // Imports the package on the second machine.
    clip::RunResult import(const std::string& entry)
    {
        FakeReporter r;
        clip::PathManager store(b.workdir, b.desktop.string());
        clip::transfer::ImportOptions o;
        o.media_dir = (b.cache / "metas").string();
        // The entry is either a draft folder inside a package, such as package/Trip, or the path
        // of a zip.
        o.group = {entry};
        fs::create_directories(o.media_dir);
        return clip::transfer::import_drafts(store, o, r);
    }
    // Both destinations must be absent, so an import that published the draft but not its media,
    // or the reverse, still counts as published.
    bool nothing_published() const
    {
        return !fs::exists(b.draft_root / "Trip") && !fs::exists(b.cache / "metas" / "Trip");
    }
};

}  // namespace

class TestManifest : public QObject {
    Q_OBJECT

private slots:
    // The manifest of an intact package is one that xxh128sum checks clean,
    // and it lists every file the package holds with its size.
    void intact_package_checks_with_xxh128sum()
    {
        Carry c;
        const fs::path pkg = c.package;
        const QString tool = QStandardPaths::findExecutable("xxh128sum");
        // A missing tool fails the test instead of skipping it, so a pass means the manifest
        // really was read by xxh128sum.
        QVERIFY2(!tool.isEmpty(), "xxh128sum (Debian package xxhash) is needed");
        QProcess p;
        // The names in the manifest are relative to the package root, so the tool has to run from
        // there.
        p.setWorkingDirectory(QString::fromStdString(pkg.string()));
        // With --strict a malformed manifest line also gives a non-zero exit code; without it such
        // a line would only cause a warning.
        p.start(tool, {"--strict", "-c", clip::transfer::kManifestName});
        QVERIFY(p.waitForFinished(-1));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardError().isEmpty());
        // checksums.size appears here too: the size list is itself covered by a checksum.
        for (const char* f : {"Trip/draft_content.json", "Trip/draft_meta_info.json", "config.ini", "meta/a.mp4",
                              "meta/b.mp4", "checksums.size"})
            QVERIFY2(out.contains(QString(f) + ": OK"), f);
        QVERIFY(read_file(pkg / clip::transfer::kSizesName).find("300003  meta/a.mp4\n") != std::string::npos);

    }

    // The zip form's manifest, written as the archive reads its entries,
    // checks clean once unpacked.
    void zip_manifest_checks_with_xxh128sum()
    {
        Carry c(true);
        FakeReporter r;
        // An empty string stands for a package that could not be unpacked, which is why the result
        // is tested before it is used as a working directory.
        const std::string unpacked = clip::transfer::unpack_package(c.package, c.base.string(), r);
        QVERIFY(!unpacked.empty());
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(unpacked));
        p.start(QStandardPaths::findExecutable("xxh128sum"), {"--strict", "-c", clip::transfer::kManifestName});
        QVERIFY(p.waitForFinished(-1));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        for (const char* f : {"Trip/draft_content.json", "config.ini", "meta/a.mp4", "meta/b.mp4", "checksums.size"})
            QVERIFY2(out.contains(QString(f) + ": OK"), f);
        QVERIFY(read_file(fs::path(unpacked) / clip::transfer::kSizesName).find("300003  meta/a.mp4\n") !=
                std::string::npos);
    }

    // The import checks its own copy too: a package file that changes after
    // the package's check is caught in what the copy read, and that copy is
    // not published (the draft's own files: nothing; a clip: no media).
    void own_copy_is_checked_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("draft file") << "Trip/draft_content.json";
        QTest::newRow("clip") << "meta/a.mp4";
    }
    void own_copy_is_checked()
    {
        QFETCH(QString, file);
        Carry c;
        const fs::path pkg = c.package;
        const fs::path changed = pkg / file.toStdString();
        // Changed (same size) when its copy starts, after the check.
        struct Changing : FakeReporter {
            std::string when;
            fs::path file;
            bool done = false;
            bool progress(const clip::CopyProgress& p) override
            {
                if (!done && p.current == when) {
                    done = true;
                    std::string data = read_file(file);
                    data[data.size() / 2] ^= 0x01;
                    write_file(file, data);
                }
                return FakeReporter::progress(p);
            }
        } r;
        r.when = (pkg / file.toStdString().substr(0, file.indexOf('/'))).string();
        r.file = changed;
        clip::PathManager store(c.b.workdir, c.b.desktop.string());
        clip::transfer::ImportOptions o;
        o.media_dir = (c.b.cache / "metas").string();
        o.group = {(pkg / "Trip").string()};
        fs::create_directories(o.media_dir);
        try {
            clip::transfer::import_drafts(store, o, r);
            QFAIL("a copy that differs from the manifest was published");
        } catch (const clip::OperationError& e) {
            const QString cause = QString::fromStdString(e.cause());
            QVERIFY2(cause.contains(file) && cause.contains("复制所得的校验值不符"), qPrintable(cause));
        }
        QVERIFY(r.done);
        // Nothing of the draft is published, whichever copy failed.
        QVERIFY(!fs::exists(c.b.draft_root / "Trip"));
        QVERIFY(fs::is_empty(c.b.draft_root));
        QVERIFY(!fs::exists(c.b.cache / "metas" / "Trip"));
        for (const auto& e : fs::directory_iterator(c.b.cache / "metas"))
            QFAIL(("left in the media folder: " + e.path().string()).c_str());
    }

    void damage_refuses_import_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("file");      // named in the refusal
        QTest::addColumn<QString>("expected");  // also named
        QTest::newRow("one byte flipped") << "flip" << "meta/a.mp4" << "校验值不符";
        QTest::newRow("truncated") << "truncate" << "meta/a.mp4" << "应为 300003 字节，实为 1000 字节";
        QTest::newRow("deleted") << "delete" << "meta/b.mp4" << "文件缺失";
        QTest::newRow("extra file") << "extra" << "meta/c.mp4" << "多出的文件";
        // The replacement {} is 2 bytes long, shorter than the packed content, so the refusal
        // speaks of size. The flipped byte above keeps the size and is reported as a checksum
        // mismatch.
        QTest::newRow("draft file changed") << "draft" << "Trip/draft_content.json" << "大小不符";
    }
    // Each kind of damage runs twice, on the package folder and on a zip made from the damaged
    // folder, and both must be refused in the same words.
    void damage_refuses_import()
    {
        QFETCH(QString, damage);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        for (const bool zip : {false, true}) {
            Carry c;
            const fs::path pkg = c.package;
            const fs::path a = pkg / "meta" / "a.mp4";
            if (damage == "flip") {
                std::string data = read_file(a);
                data[1234] ^= 0x01;
                write_file(a, data);
            } else if (damage == "truncate") {
                fs::resize_file(a, 1000);
            } else if (damage == "delete") {
                fs::remove(pkg / "meta" / "b.mp4");
            } else if (damage == "extra") {
                write_file(pkg / "meta" / "c.mp4", "stray");
            } else {
                write_file(pkg / "Trip" / "draft_content.json", "{}");
            }
            std::string entry = (pkg / "Trip").string();
            if (zip) {
                // A zip whose own checksums are right but whose content is not what was packed.
                entry = (c.base / "damaged.zip").string();
                FakeReporter r;
                QVERIFY(clip::transfer::write_zip(pkg.string(), entry, r));
                // With the folder gone, the import and the check can only read the archive.
                fs::remove_all(pkg);
            }
            try {
                c.import(entry);
                QFAIL("a damaged package was imported");
            } catch (const clip::OperationError& e) {
                const QString cause = QString::fromStdString(e.cause());
                QVERIFY2(cause.contains(file) && cause.contains(expected), qPrintable(cause));
            }
            QVERIFY(c.nothing_published());

            // The command line's check names the same file, without importing.
            FakeReporter r;
            const auto check = clip::transfer::verify_package(entry, c.base.string(), r);
            QVERIFY(check.has_manifest);
            // One damaged file must give exactly one problem; a deleted file, for instance, may
            // not be listed once as missing and again for its size.
            QCOMPARE(check.problems.size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(check.problems[0]).contains(file), check.problems[0].c_str());
        }
    }

    // A link anywhere in a package is refused by the import before anything
    // is published, and the check never calls such a package whole, even when
    // the files behind the link are the listed ones.
    void links_in_a_package_are_refused_data()
    {
        QTest::addColumn<QString>("where");  // what becomes a link
        QTest::newRow("meta replaced by a link to a copy of it") << "meta";
        QTest::newRow("draft folder replaced by a link to a copy of it") << "Trip";
        QTest::newRow("a link deep inside meta") << "meta/deep/x.mp4";
    }
    void links_in_a_package_are_refused()
    {
        QFETCH(QString, where);
        Carry c;
        const fs::path pkg = c.package;
        const fs::path at = pkg / where.toStdString();
        const fs::path outside = c.base / "outside";
        if (where.contains('/')) {
            write_file(outside / "x.mp4", "elsewhere");
            fs::create_directories(at.parent_path());
            fs::create_symlink(outside / "x.mp4", at);
        } else {
            fs::create_directories(outside);
            fs::rename(at, outside / "copy");
            fs::create_directory_symlink(outside / "copy", at);
        }
        FakeReporter r;
        const auto check = clip::transfer::verify_package(pkg.string(), c.base.string(), r);
        QVERIFY(check.has_manifest);
        QVERIFY(!check.problems.empty());
        QVERIFY2(check.problems[0].find(at.string() + "：这是一个链接") == 0, check.problems[0].c_str());
        try {
            c.import((pkg / "Trip").string());
            QFAIL("a package holding a link was imported");
        } catch (const clip::OperationError& e) {
            QVERIFY2(e.cause().find(at.string()) != std::string::npos, e.cause().c_str());
        }
        QVERIFY(c.nothing_published());
    }

    // A manifest that is no file ends the check with its own cause at once,
    // and so does the import's check: no wait for a pipe's writer, no read of
    // /dev/zero without end.
    void manifest_that_is_not_a_file_data()
    {
        QTest::addColumn<testutil::NotAFile>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("pipe") << testutil::NotAFile::Pipe << "无法读取校验清单：这是一个管道，不是文件";
        // Nothing in a package is read through a link.
        QTest::newRow("link to /dev/zero") << testutil::NotAFile::LinkToZero << "无法读取校验清单：这是一个链接，不是文件";
    }
    void manifest_that_is_not_a_file()
    {
        QFETCH(testutil::NotAFile, kind);
        QFETCH(QString, cause);
        Carry c;
        const fs::path manifest = fs::path(c.package) / clip::transfer::kManifestName;
        fs::remove(manifest);
        QVERIFY(testutil::put_not_a_file(kind, manifest));
        FakeReporter r;
        try {
            clip::transfer::verify_package(c.package, c.base.string(), r);
            QFAIL("checked");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), manifest.string());
            QCOMPARE(QString::fromStdString(e.cause()), cause);
        }
        try {
            c.import(c.package + "/Trip");
            QFAIL("imported");
        } catch (const clip::OperationError& e) {
            QCOMPARE(e.file(), manifest.string());
            QCOMPARE(QString::fromStdString(e.cause()), cause);
        }
        QVERIFY(c.nothing_published());
    }

    // A whole zip imports after its check; an old package without a manifest
    // imports as before and says it could not be checked.
    // What the writer writes, the reader reads: a draft folder named with a
    // colon after a digit (no drive), and a size of twenty digits.
    void names_and_sizes_the_writer_writes_read_back()
    {
        QTemporaryDir tmp;
        const fs::path root(tmp.path().toStdString());
        write_file(root / "config.ini", "[paths]\n");
        write_file(root / "5:30 trip" / "draft_content.json", "{}");
        clip::transfer::write_manifest(root.string());
        auto check = clip::transfer::check_package(root.string(), {"5:30 trip", "meta", "config.ini"});
        QVERIFY(check.has_manifest);
        QVERIFY2(check.problems.empty(), check.problems.empty() ? "" : check.problems.front().c_str());

        std::string sizes = read_file(root / clip::transfer::kSizesName);
        const std::string line = "2  5:30 trip/draft_content.json\n";
        const auto at = sizes.find(line);
        QVERIFY(at != std::string::npos);
        sizes.replace(at, line.size(), "18446744073709551615  5:30 trip/draft_content.json\n");
        write_file(root / clip::transfer::kSizesName, sizes);
        check = clip::transfer::check_package(root.string(), {"5:30 trip", "meta", "config.ini"});
        QVERIFY(std::any_of(check.problems.begin(), check.problems.end(), [](const std::string& p) {
            return p.find("5:30 trip/draft_content.json") != std::string::npos;
        }));
    }

    // A whole zip imports after its check; an old package without a manifest
    // imports as before and says it could not be checked.
    void whole_and_unlisted_packages_import()
    {
        Carry zipped(true);
        QVERIFY(zipped.package.ends_with(".zip"));
        FakeReporter r;
        QVERIFY(clip::transfer::verify_package(zipped.package, zipped.base.string(), r).problems.empty());
        auto result = zipped.import(zipped.package);
        QCOMPARE(result.paths.size(), std::size_t(1));
        QVERIFY(result.skipped.empty());
        QCOMPARE(read_file(zipped.b.cache / "metas" / "Trip" / "a.mp4"), read_file(zipped.clip1));

        Carry old;
        fs::remove(fs::path(old.package) / clip::transfer::kManifestName);
        fs::remove(fs::path(old.package) / clip::transfer::kSizesName);
        result = old.import(old.package + "/Trip");
        QCOMPARE(result.paths.size(), std::size_t(1));
        // The missing manifest is reported as a skipped entry beside the imported path, so the
        // import itself still succeeds.
        QCOMPARE(result.skipped.size(), std::size_t(1));
        QCOMPARE(result.skipped[0].kind, clip::SkipKind::NoManifest);
        QCOMPARE(std::string(clip::skip_reason(result.skipped[0].kind)), std::string("该草稿包没有校验清单"));
        QCOMPARE(read_file(old.b.cache / "metas" / "Trip" / "b.mp4"), read_file(old.clip2));
    }

    // A draft named like a manifest file would overwrite it in the package.
    void draft_named_like_the_manifest_is_refused()
    {
        // The comparison ignores case, as the second name shows, and covers the whole name:
        // checksums alone is only a prefix and stays allowed.
        QVERIFY(clip::transfer::collides_with_package_layout("checksums.xxh128"));
        QVERIFY(clip::transfer::collides_with_package_layout("CHECKSUMS.SIZE"));
        QVERIFY(!clip::transfer::collides_with_package_layout("checksums"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
