// A power cut right after "草稿打包完毕！": the pack writes into an ext4 image
// mounted through a loop device, the image is copied the moment the run
// returns (what the disk holds then, with whatever is still in the page cache
// lost, as a power cut loses it), and the copy is mounted after a journal
// replay. Every file under the package's final name must equal its source.
// Needs root (loop devices and mounts); skipped with a message elsewhere.
#include "host/pathmanager.h"
#include "core/platform.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/package.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

namespace fs = std::filesystem;
using testutil::tree_of;
using testutil::write_file;

namespace {

// Runs a command to its end; its error output when it failed, else empty.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1)) return program + " cannot start";
    p.waitForFinished(-1);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return program + " " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
}

QString output_of(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// A memory file system of `size` at `point`, unmounted on destruction: a disk
// image inside it that is bigger than it fails its writes once it is full.
struct SmallStore {
    QString point;
    bool mounted = false;
    QString error;
    SmallStore(const QString& at, const QString& size) : point(at)
    {
        fs::create_directories(point.toStdString());
        error = run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", point});
        mounted = error.isEmpty();
    }
    ~SmallStore()
    {
        if (mounted && !run("umount", {point}).isEmpty()) run("umount", {"-l", point});
    }
};

// An ext4 image mounted through a loop device, undone on destruction.
struct Disk {
    QString image, mount_point, device;
    bool mounted = false;
    QString error;

    // The journal commits only when asked (commit=600), as data the program
    // never flushed would sit in a cache when the power goes.
    Disk(const QString& image_path, const QString& point, bool fresh) : image(image_path), mount_point(point)
    {
        fs::create_directories(point.toStdString());
        if (fresh) {
            fs::remove(image.toStdString());
            std::ofstream(image.toStdString()).close();
            fs::resize_file(image.toStdString(), 96u << 20);
            if (!(error = run("mkfs.ext4", {"-q", "-F", image})).isEmpty()) return;
        }
        device = output_of("losetup", {"-f", "--show", image});
        if (device.isEmpty()) {
            error = "losetup found no free loop device for " + image;
            return;
        }
        if (!(error = run("mount", {"-o", "commit=600", device, mount_point})).isEmpty()) return;
        mounted = true;
    }
    ~Disk()
    {
        if (mounted && !run("umount", {mount_point}).isEmpty()) run("umount", {"-l", mount_point});
        if (!device.isEmpty()) run("losetup", {"-d", device});
    }
};

std::string random_bytes(std::mt19937& rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

}  // namespace

class TestPowerCut : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    fs::path base_;
    std::unique_ptr<testutil::HostEnv> env_;
    fs::path draft_;
    bool cut_ = false;  // the last pack_and_cut or cut_at went through
    QString skip_;      // why the last cut_at could not run here

    // Packs the draft onto a fresh disk, copies the image right after the run
    // returns, and gives the package as found on the copy: relative path to
    // content (empty when the package is not there at all).
    void pack_and_cut(const std::string& name, fs::path& package_on_copy, std::map<std::string, std::string>& found)
    {
        cut_ = false;
        const QString dir = QString::fromStdString((base_ / name).string());
        fs::path relative;
        {
            Disk disk(dir + "/disk.img", dir + "/mnt", true);
            if (!disk.mounted) {
                QSKIP(qPrintable("cannot mount a loop-mounted ext4 image here (" + disk.error + ")"));
            }
            clip::PathManager store(env_->workdir, env_->desktop.string());
            clip::transfer::PackOptions o;
            o.group = {draft_.string()};
            o.export_dir = (disk.mount_point + "/out").toStdString();
            fs::create_directories(o.export_dir);
            // What is on the disk before the run, so that the cut loses only the run's own work.
            QVERIFY(run("sync", {"-f", disk.mount_point}).isEmpty());
            FakeReporter r;
            const auto made = clip::transfer::pack_drafts(store, o, r);
            QCOMPARE(r.last_status(), std::string("草稿打包完毕！"));
            // The power goes now: the disk keeps what reached it.
            QVERIFY(run("cp", {"--sparse=always", disk.image, dir + "/cut.img"}).isEmpty());
            relative = fs::relative(made.paths.at(0), disk.mount_point.toStdString());
        }
        Disk after(dir + "/cut.img", dir + "/after", false);
        if (!after.mounted) QFAIL(qPrintable("the image as cut does not mount: " + after.error));
        package_on_copy = fs::path(after.mount_point.toStdString()) / relative;
        if (fs::exists(package_on_copy)) found = tree_of(package_on_copy);
        cut_ = true;
    }

    // The same for any writer: `work` runs on a fresh disk (what was on it
    // before is flushed first) and gives the file or folder to look at,
    // relative to the disk; the image is copied when it returns, or earlier
    // where `cut_now` (called at each durable step) says so. Gives what the copy
    // holds there: relative path to content, "" for a file itself.
    using Work = std::function<fs::path(const fs::path& disk)>;
    using CutNow = std::function<bool(clip::platform::DurableStep step, const std::string& path)>;
    std::map<std::string, std::string> cut_at(const std::string& name, const Work& prepare, const Work& work,
                                              const CutNow& cut_now = {})
    {
        cut_ = false;
        skip_.clear();
        const QString dir = QString::fromStdString((base_ / name).string());
        fs::path relative;
        {
            Disk disk(dir + "/disk.img", dir + "/mnt", true);
            if (!disk.mounted) {
                skip_ = "cannot mount a loop-mounted ext4 image here (" + disk.error + ")";
                return {};
            }
            const fs::path on = disk.mount_point.toStdString();
            if (prepare) prepare(on);
            if (!run("sync", {"-f", disk.mount_point}).isEmpty()) return {};
            bool copied = false;
            if (cut_now)
                clip::platform::set_durable_observer([&](clip::platform::DurableStep step, const std::string& path,
                                                         const std::string&) {
                    if (!copied && path.rfind(on.string(), 0) == 0 && cut_now(step, path))
                        copied = run("cp", {"--sparse=always", disk.image, dir + "/cut.img"}).isEmpty();
                    return 0;
                });
            relative = work(on);
            clip::platform::set_durable_observer({});
            // The power goes now (unless it went already): the disk keeps what reached it.
            if (!copied && !run("cp", {"--sparse=always", disk.image, dir + "/cut.img"}).isEmpty()) return {};
        }
        Disk after(dir + "/cut.img", dir + "/after", false);
        if (!after.mounted) return {};
        const fs::path there = fs::path(after.mount_point.toStdString()) / relative;
        cut_ = true;
        std::map<std::string, std::string> found;
        if (fs::is_regular_file(there)) found[""] = testutil::read_file(there);
        else if (fs::exists(there)) found = tree_of(there);
        return found;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) QSKIP("needs root to mount a disk image through a loop device");
        for (const char* tool : {"mkfs.ext4", "losetup", "mount", "umount", "cp", "sync"})
            if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty())
                QSKIP(qPrintable(QString("needs %1").arg(tool)));
        QVERIFY(tmp_.isValid());
        base_ = tmp_.path().toStdString();
        env_ = std::make_unique<testutil::HostEnv>(base_ / "host");
        env_->write_config();
        // Small media as a draft has them, a big one, and a draft folder with sub-folders.
        std::mt19937 rng(7);
        std::string meta = "{\"draft_materials\":[{\"value\":[";
        for (int i = 0; i < 300; ++i) {
            const fs::path f = base_ / "media" / ("img" + std::to_string(i) + ".jpg");
            write_file(f, random_bytes(rng, 1000 + std::size_t(rng() % 30000)));
            meta += std::string(i ? "," : "") + "{\"file_Path\":\"" + f.string() + "\"}";
        }
        write_file(base_ / "media" / "clip.mp4", random_bytes(rng, 6 << 20));
        meta += ",{\"file_Path\":\"" + (base_ / "media" / "clip.mp4").string() + "\"}]}]}";
        draft_ = env_->make_draft("Trip", "{\"materials\":{}}", meta);
        for (int i = 0; i < 50; ++i)
            write_file(draft_ / "textReading" / (std::to_string(i) + ".json"), random_bytes(rng, 5000));
    }

    // Both ways of flushing: the whole file system at once, and each file
    // (where the kernel's syncfs does not report errors).
    void package_survives_a_power_cut_after_success_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("file system") << int(clip::platform::FlushMode::FileSystem);
        QTest::newRow("each file") << int(clip::platform::FlushMode::EachFile);
    }
    void package_survives_a_power_cut_after_success()
    {
        QFETCH(int, mode);
        clip::platform::set_flush_mode(clip::platform::FlushMode(mode));
        fs::path pkg;
        std::map<std::string, std::string> found;
        pack_and_cut(QTest::currentDataTag(), pkg, found);
        clip::platform::set_flush_mode(clip::platform::FlushMode::Auto);
        if (!cut_) return;  // skipped or failed already
        QVERIFY2(!found.empty(), ("the package is missing after the cut: " + pkg.string()).c_str());
        const auto draft = tree_of(draft_);
        const auto media = tree_of(base_ / "media");
        std::size_t checked = 0;
        for (const auto& [rel, content] : draft) {
            const auto it = found.find("Trip/" + rel);
            QVERIFY2(it != found.end(), ("missing: Trip/" + rel).c_str());
            QVERIFY2(it->second == content, ("differs after the cut: Trip/" + rel).c_str());
            ++checked;
        }
        for (const auto& [rel, content] : media) {
            const auto it = found.find("meta/" + rel);
            QVERIFY2(it != found.end(), ("missing: meta/" + rel).c_str());
            QVERIFY2(it->second == content, ("differs after the cut: meta/" + rel).c_str());
            ++checked;
        }
        QVERIFY(found.count("config.ini") && !found.at("config.ini").empty());
        qInfo("%zu files equal their sources after the cut", checked);
    }

    // The zip form: the archive on the copy is the archive the run wrote.
    void zip_survives_a_power_cut_after_success()
    {
        std::string written;
        const auto found = cut_at("zip", {}, [&](const fs::path& disk) {
            clip::PathManager store(env_->workdir, env_->desktop.string());
            clip::transfer::PackOptions o;
            o.group = {draft_.string()};
            o.export_dir = (disk / "out").string();
            o.zip = true;
            fs::create_directories(o.export_dir);
            FakeReporter r;
            const auto made = clip::transfer::pack_drafts(store, o, r);
            if (r.last_status() != "草稿打包完毕！") return fs::path();
            written = testutil::read_file(made.paths.at(0));
            return fs::relative(made.paths.at(0), disk);
        });
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        if (!cut_) QFAIL("the run or the cut did not go through");
        QVERIFY(!written.empty());
        QVERIFY2(found.count("") && found.at("") == written, "the archive differs after the cut");
    }

    // The settings save, with an old config.ini on the disk: cut when the call
    // returns, the file holds the new text; cut while the new text is being
    // flushed, it holds the old one whole.
    void settings_save_survives_a_power_cut_data()
    {
        QTest::addColumn<bool>("in_the_middle");
        QTest::newRow("after the save") << false;
        QTest::newRow("in the middle of the save") << true;
    }
    void settings_save_survives_a_power_cut()
    {
        QFETCH(bool, in_the_middle);
        const std::string old_text = "[paths]\ndraft_path = /old/drafts\ncache_path = /old/cache\nequip_path = /old/res\n\n";
        std::string new_text;
        const auto prepare = [&](const fs::path& disk) {
            fs::create_directories(disk / "work");
            write_file(disk / "work/config.ini", old_text);
            return fs::path();
        };
        const auto found = cut_at(
            std::string("settings-") + (in_the_middle ? "middle" : "after"), prepare,
            [&](const fs::path& disk) {
                clip::PathManager store(disk / "work", env_->desktop.string());
                store.set_list(0, {"/new/drafts/" + std::string(2000, 'd')});
                store.write_path();
                new_text = testutil::read_file(disk / "work/config.ini");
                return fs::path("work/config.ini");
            },
            [&](clip::platform::DurableStep step, const std::string&) {
                return in_the_middle && step == clip::platform::DurableStep::Flush;
            });
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        if (!cut_) QFAIL("the run or the cut did not go through");
        QVERIFY(new_text.find("/new/drafts/") != std::string::npos);
        QVERIFY2(found.count(""), "config.ini is gone after the cut");
        QCOMPARE(found.at(""), in_the_middle ? old_text : new_text);
    }

    // A disk whose writes fail (an image bigger than the memory that holds
    // it): the run ends with an error, never with the success text; when the
    // failure shows at the flush, the error names the package.
    void failing_disk_is_an_error_not_success()
    {
        const QString dir = QString::fromStdString((base_ / "failing").string());
        SmallStore small(dir + "/small", "6m");
        if (!small.mounted) QSKIP(qPrintable("cannot mount a memory file system here (" + small.error + ")"));
        Disk disk(small.point + "/disk.img", dir + "/mnt", true);
        if (!disk.mounted) QSKIP(qPrintable("cannot mount a loop-mounted ext4 image here (" + disk.error + ")"));
        clip::PathManager store(env_->workdir, env_->desktop.string());
        clip::transfer::PackOptions o;
        o.group = {draft_.string()};
        o.export_dir = (disk.mount_point + "/out").toStdString();
        fs::create_directories(o.export_dir);
        FakeReporter r;
        try {
            clip::transfer::pack_drafts(store, o, r);
            QFAIL("the pack said it was done on a disk that lost its writes");
        } catch (const clip::OperationError& e) {
            qInfo("%s", e.what());
            // The kernel may write back (and fail, and make the disk
            // read-only) before our flush does: the error then comes from a
            // later write. Either way it names what is under the export folder.
            QVERIFY2(e.file().rfind(o.export_dir, 0) == 0, e.what());
            const bool at_flush = e.cause().find("无法写入磁盘") != std::string::npos;
            QVERIFY2(!at_flush || e.file().find("Trip-收集的草稿-") != std::string::npos, e.what());
        }
        QVERIFY(std::find(r.statuses.begin(), r.statuses.end(), "草稿打包完毕！") == r.statuses.end());
    }

    // The same run with the flush left out shows what the cut does to it, so
    // that the test above is known to see the fault. Something else on the
    // machine may flush the disk meanwhile: then this only says so.
    void without_the_flush_the_cut_loses_the_package()
    {
        clip::platform::set_flush_mode(clip::platform::FlushMode::Off);
        fs::path pkg;
        std::map<std::string, std::string> found;
        pack_and_cut("unflushed", pkg, found);
        clip::platform::set_flush_mode(clip::platform::FlushMode::Auto);
        if (!cut_) return;  // skipped or failed already
        const auto media = tree_of(base_ / "media");
        bool whole = !found.empty();
        for (const auto& [rel, content] : media) {
            const auto it = found.find("meta/" + rel);
            if (it == found.end() || it->second != content) whole = false;
        }
        // Something else on the machine flushed the disk meanwhile: this run
        // cannot show that the cut loses unflushed work, so the cut tests
        // above prove nothing here either.
        if (whole) QSKIP("the package survived without the flush: the disk was flushed by something else meanwhile");
        qInfo("without the flush the cut leaves %s", found.empty() ? "no package" : "a damaged package");
    }
};

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
