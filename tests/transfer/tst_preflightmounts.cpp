// The check on real FAT32 and exFAT file systems, mounted through FUSE
// (fusefat; exfat-fuse on a loop device) as root: the file system is asked,
// not given by the test hook. Skips, saying why, where it cannot mount.
#include "core/platform/volumeinfo.h"
#include "fakereporter.h"
#include "host/pathmanager.h"
#include "testutil.h"
#include "transfer/package.h"
#include "transfer/preflight.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

#include <unistd.h>

namespace fs = std::filesystem;
using clip::platform::VolumeKind;

namespace {

bool run(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
}

// An image of `kind` mounted at `at`; empty when it is, else why not.
struct Mount {
    QString why_not;
    QString at, loop;
    Mount(const fs::path& dir, const QString& kind)
    {
        at = QString::fromStdString((dir / "mnt").string());
        const QString image = QString::fromStdString((dir / "disk.img").string());
        const bool fat = kind == "FAT32";
        const QStringList tools = fat ? QStringList{"mkfs.vfat", "fusefat"} : QStringList{"mkfs.exfat", "mount.exfat-fuse", "losetup"};
        if (::geteuid() != 0) { why_not = "needs root to mount"; return; }
        if (!fs::exists("/dev/fuse")) { why_not = "no /dev/fuse"; return; }
        for (const QString& t : tools)
            if (QStandardPaths::findExecutable(t).isEmpty() && QStandardPaths::findExecutable(t, {"/sbin", "/usr/sbin"}).isEmpty()) {
                why_not = t + " is not installed (scripts/install-deps.sh)";
                return;
            }
        fs::create_directories(dir / "mnt");
        if (!run("truncate", {"-s", "64M", image})) { why_not = "cannot make the image"; return; }
        if (fat) {
            if (!run("mkfs.vfat", {"-F", "32", image})) { why_not = "mkfs.vfat failed"; return; }
            if (!run("fusefat", {"-o", "rw+", image, at})) { why_not = "fusefat cannot mount here"; return; }
        } else {
            if (!run("mkfs.exfat", {image})) { why_not = "mkfs.exfat failed"; return; }
            if (!run("losetup", {"-f", "--show", image}, &loop) || loop.isEmpty()) { why_not = "no loop device"; return; }
            if (!run("mount.exfat-fuse", {loop, at})) { why_not = "exfat-fuse cannot mount here"; return; }
        }
    }
    ~Mount()
    {
        run("umount", {at});
        if (!loop.isEmpty()) run("losetup", {"-d", loop});
    }
};

}  // namespace

class TestPreflightMounts : public QObject {
    Q_OBJECT

private slots:
    void real_file_systems_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FAT32") << "FAT32";
        QTest::newRow("exFAT") << "exFAT";
    }
    // The kind is the system's answer; a draft with case twins and, for
    // FAT32, a file of its own over 4 GiB (sparse) is refused naming both. A
    // clip over 4 GiB is no problem: it travels in pieces.
    void real_file_systems()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        const fs::path base = tmp.path().toStdString();
        const Mount m(base, kind);
        if (!m.why_not.isEmpty()) QSKIP(qPrintable("cannot mount " + kind + ": " + m.why_not));

        const auto v = clip::platform::volume_info(m.at.toStdString());
        QVERIFY(v);
        QCOMPARE(QString(clip::platform::kind_name(v->kind)), kind);
        // fusefat tells no sizes: then nothing is said about the room.
        const bool sized = v->free_known;
        if (sized) QVERIFY(v->free_bytes > 0 && v->free_bytes < (std::uint64_t(64) << 20));

        testutil::HostEnv env(base / "host");
        env.write_config();
        clip::PathManager store(env.workdir, env.desktop.string());
        const fs::path big = base / "Shoot" / "big.mp4";
        testutil::write_file(big, "");
        fs::resize_file(big, (std::uint64_t(5) << 30));
        const fs::path draft = env.make_draft(
            "Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + big.string() + R"("}]}]})");
        testutil::write_file(draft / "Cover.png", "1");
        testutil::write_file(draft / "cover.png", "2");
        testutil::write_file(draft / "huge.bin", "");
        fs::resize_file(draft / "huge.bin", (std::uint64_t(5) << 30));
        clip::transfer::PackOptions o;
        o.export_dir = m.at.toStdString();
        o.group = {draft.string()};
        FakeReporter rep;
        const auto check = clip::transfer::preflight_pack(store, o, rep);
        const std::string text = check.problem_text();
        QVERIFY2(text.find("只有大小写不同") != std::string::npos && text.find(kind.toStdString()) != std::string::npos,
                 text.c_str());
        QCOMPARE(text.find("磁盘空间不足") != std::string::npos, sized);
        QCOMPARE(text.find("FAT32 的单个文件必须小于 4.0 GiB") != std::string::npos, kind == "FAT32");
        QVERIFY2(text.find("big.mp4：文件大小") == std::string::npos, text.c_str());
        try {
            clip::transfer::pack_drafts(store, o, rep);
            QFAIL("packed onto a file system that cannot hold it");
        } catch (const clip::OperationError&) {
        }
        QVERIFY(fs::is_empty(m.at.toStdString()));
    }
};

QTEST_MAIN(TestPreflightMounts)
#include "tst_preflightmounts.moc"
