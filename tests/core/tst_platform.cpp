#include "core/fileerror.h"
#include "core/platform.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace platform = clip::platform;

namespace {

// Runs `program` with the given first argument; killed and reaped on destruction.
struct Child {
    pid_t pid = -1;
    Child(const std::string& program, const std::string& arg0)
    {
        // The pipe closes when exec succeeds (close-on-exec): from then on /proc
        // shows the new image, however long the machine takes to get there.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            char* const argv[] = {const_cast<char*>(arg0.c_str()), const_cast<char*>("30"), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ends[0]);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Sets an environment variable for one test and puts the old value back.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n))
    {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvVar()
    {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

class TestPlatform : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    fs::path root() const { return fs::path(tmp_.path().toStdString()); }

private slots:
    void process_found_by_its_name();
    void process_names_from_proc_texts();
    void desktop_folder();
    void volumes_of_this_machine();
    void volumes_from_mountinfo();
    void atomic_write_data();
    void atomic_write();
    void open_location_goes_to_the_handler();
    void file_lock_excludes_threads_and_processes();
    void rename_never_replaces_data();
    void rename_never_replaces();
    void links_are_told_from_files();
    void tree_removed_without_following_links();
    void confined_folder_keeps_writes_inside();
};

void TestPlatform::process_found_by_its_name()
{
    const fs::path sleep_bin = fs::exists("/bin/sleep") ? fs::path("/bin/sleep") : fs::path("/usr/bin/sleep");
    // Names that no other process on the machine carries (other runs of this
    // suite have other ids), so that what else runs changes nothing.
    const std::string id = std::to_string(::getpid());
    const std::string name = "Hp" + id + ".exe";  // within the kernel's 15-character command name
    QVERIFY(name.size() <= 15);
    QVERIFY(!platform::process_running(name));

    // By its command name (the copied program itself carries the name).
    const fs::path editor = root() / name;
    fs::copy_file(sleep_bin, editor, fs::copy_options::overwrite_existing);
    {
        Child c(editor.string(), editor.string());
        QVERIFY(platform::process_running(name));
        QVERIFY(contains(platform::process_names(), name));
        QVERIFY(!platform::process_running("hp" + id + ".exe"));
        QVERIFY(!platform::process_running("Hp" + id));
        c.stop();
        QVERIFY(!platform::process_running(name));
    }
    // A name longer than the kernel's 15-character command name: found by the executable.
    const std::string longer = "HostEditorHelper" + id + ".exe";
    fs::copy_file(sleep_bin, root() / longer, fs::copy_options::overwrite_existing);
    {
        Child c((root() / longer).string(), "sleeper");
        QVERIFY(platform::process_running(longer));
    }
    // Under a compatibility layer only the first argument, a Windows path, names it.
    const std::string launcher = "HostEditorLauncher" + id + ".exe";
    {
        Child c(sleep_bin.string(), "C:\\Program Files\\Montavi\\" + launcher);
        QVERIFY(platform::process_running(launcher));
    }
    QVERIFY(!platform::process_running(launcher));

    // A list given in place of the machine's answers alone, and the machine's comes back.
    platform::set_process_list(std::vector<std::string>{"a.exe", name});
    QVERIFY(platform::process_running(name));
    QCOMPARE(platform::process_names(), (std::vector<std::string>{"a.exe", name}));
    platform::set_process_list(std::nullopt);
    QVERIFY(!platform::process_running(name));
    QVERIFY(platform::process_running(fs::path(fs::read_symlink("/proc/self/exe")).filename().string()));
}

void TestPlatform::process_names_from_proc_texts()
{
    using names = std::vector<std::string>;
    const std::string wine_args = std::string("C:\\Program Files\\HostEditor.exe") + '\0' + "--flag" + '\0';
    QCOMPARE(platform::process_names_in("wine64-preload\n", "/usr/lib/wine/wine64-preloader (deleted)", wine_args),
             (names{"wine64-preload", "wine64-preloader", "HostEditor.exe"}));
    // An exe link that ends in a separator names no image: no empty name stands for it.
    QCOMPARE(platform::process_names_in("", "/", ""), names{});
    QCOMPARE(platform::process_names_in("\n", "", std::string("\0x", 2)), names{});
}

void TestPlatform::desktop_folder()
{
    const fs::path home = root() / "home";
    const fs::path conf = root() / "xdg";
    fs::create_directories(home);
    fs::create_directories(conf);
    EnvVar h("HOME", home.string());
    EnvVar x("XDG_CONFIG_HOME", conf.string());

    // Neither a configured folder nor ~/Desktop: the home folder.
    QCOMPARE(platform::desktop_folder(), home.string());
    fs::create_directories(home / "Desktop");
    QCOMPARE(platform::desktop_folder(), (home / "Desktop").string());

    testutil::write_file(conf / "user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                         "XDG_DESKTOP_DIR=\"$HOME/桌面 1\"\n");
    QCOMPARE(platform::desktop_folder(), (home / "Desktop").string());  // configured but missing
    fs::create_directories(home / "桌面 1");
    QCOMPARE(platform::desktop_folder(), (home / "桌面 1").string());

    const fs::path absolute = root() / "abs desk";
    fs::create_directories(absolute);
    testutil::write_file(conf / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + absolute.string() + "/\"\n");
    QCOMPARE(platform::desktop_folder(), absolute.string());

    // One that is a device, read to no end, is no configuration.
    fs::remove(conf / "user-dirs.dirs");
    fs::create_symlink("/dev/zero", conf / "user-dirs.dirs");
    QCOMPARE(platform::desktop_folder(), (home / "Desktop").string());

    // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
    EnvVar none("XDG_CONFIG_HOME", std::nullopt);
    testutil::write_file(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面 1\"\n");
    QCOMPARE(platform::desktop_folder(), (home / "桌面 1").string());
}

void TestPlatform::volumes_of_this_machine()
{
    const auto v = platform::volumes();
    QVERIFY(!v.empty());
    for (const auto& m : v) {
        QVERIFY2(m.rfind("/proc", 0) != 0 && m.rfind("/sys", 0) != 0 && m != "/dev" && m.rfind("/dev/", 0) != 0,
                 m.c_str());
        QVERIFY(fs::is_directory(m));
    }
    QCOMPARE(std::set<std::string>(v.begin(), v.end()).size(), v.size());
}

void TestPlatform::volumes_from_mountinfo()
{
    const fs::path a = root() / "disk a";  // a blank, escaped as \040 in mountinfo
    const fs::path b = root() / "b";
    const fs::path file = root() / "hosts";
    fs::create_directories(a);
    fs::create_directories(b);
    testutil::write_file(file, "x");
    auto esc = [](std::string s) {
        std::string out;
        for (char c : s) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    };
    const std::string info =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
        "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "28 27 0:25 / " + esc(b.string()) + " rw - tmpfs tmpfs rw\n"
        "29 27 8:17 / " + esc(a.string()) + " rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "30 27 254:0 /etc/hosts " + esc(file.string()) + " rw - ext4 /dev/vda rw\n"
        "31 27 8:17 / " + esc(b.string()) + " rw - vfat /dev/sdb1 rw\n"   // the same tree again
        "32 27 0:40 / " + esc(b.string()) + " rw - nfs server:/export rw\n"
        "33 27 8:33 / " + esc(b.string()) + " rw - fuseblk /dev/sdc1 rw\n"
        "34 27 8:49 / . rw - ext4 /dev/sdd1 rw\n"  // relative: never a volume
        "broken line\n";
    QCOMPARE(platform::volumes_in(info), (std::vector<std::string>{"/", a.string(), b.string()}));

    // Network and FUSE file systems are told by their type, whatever they
    // name as their source; FUSE on a block device is a disk.
    std::string remote;
    int id = 40;
    for (const char* line : {"fuse.sshfs /dev/sshfs", "fuse /dev/fuse", "nfs4 /dev/export", "cifs /dev/share",
                             "smb3 /dev/share", "9p /dev/host", "fuseblk /dev/sdd1"}) {
        const std::string n = std::to_string(id++);
        const fs::path p = root() / ("remote" + n);
        fs::create_directories(p);
        remote += n + " 27 0:" + n + " / " + p.string() + " rw - " + line + " rw\n";
    }
    QCOMPARE(platform::volumes_in(remote), (std::vector<std::string>{(root() / "remote46").string()}));
    QVERIFY(platform::volumes_in("").empty());
}

void TestPlatform::atomic_write_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed until whole") << true;
    QTest::newRow("under a temporary name") << false;  // file systems without unnamed files
}

void TestPlatform::atomic_write()
{
    QFETCH(bool, unnamed);
    platform::set_unnamed_files(unnamed);
    struct Restore {
        ~Restore() { platform::set_unnamed_files(true); }
    } restore;
    const fs::path dir = root() / (unnamed ? "atomic-unnamed" : "atomic");
    fs::create_directories(dir);
    const std::string target = (dir / "config.ini").string();
    // Mid-write the folder shows no file by the final name; a temporary name
    // only where unnamed files are not used.
    std::vector<std::string> seen;
    int pieces = 0;
    platform::write_file_atomic_pieces(target, [&](std::string& piece) {
        if (pieces == 1)
            for (const auto& e : fs::directory_iterator(dir)) seen.push_back(e.path().filename().string());
        if (pieces++ == 2) return false;
        piece = pieces == 1 ? "on" : "e\n";
        return true;
    });
    // Whether this file system offers unnamed files at all.
    const int probe = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0) ::close(probe);
    if (unnamed && probe >= 0 && ::access("/proc/self/fd", X_OK) == 0) {
        QCOMPARE(seen, std::vector<std::string>{});
    } else {
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY2(seen[0].starts_with(".config.ini.tmp-"), seen[0].c_str());
    }
    QCOMPARE(testutil::read_file(target), std::string("one\n"));
    struct stat made {};
    ::stat(target.c_str(), &made);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(int(made.st_mode & 0777), int(0666 & ~mask));
    ::chmod(target.c_str(), 0640);
    platform::write_file_atomic(target, "two\n");
    QCOMPARE(testutil::read_file(target), std::string("two\n"));
    struct stat st {};
    ::stat(target.c_str(), &st);
    QCOMPARE(int(st.st_mode & 0777), 0640);  // the user's permissions stay
    QCOMPARE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), std::ptrdiff_t(1));

    // Replacing a folder fails and leaves it as it was, with no stray file.
    fs::create_directories(dir / "taken" / "inner");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, platform::write_file_atomic((dir / "taken").string(), "x"));
    QVERIFY(fs::is_directory(dir / "taken" / "inner"));
    QCOMPARE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), std::ptrdiff_t(2));
    const std::string gone = (dir / "gone" / "f").string();
    try {
        platform::write_file_atomic(gone, "x");
        QFAIL("wrote into a missing folder");
    } catch (const clip::FileError& e) {
        QCOMPARE(e.file(), gone);
        QVERIFY2(e.cause().find("文件或文件夹不存在") != std::string::npos, e.cause().c_str());
    }

    // A name that just fits: the temporary name beside it must fit as well.
    const std::string longest = (dir / (std::string(251, 'n') + ".srt")).string();
    platform::write_file_atomic(longest, "long\n");
    QCOMPARE(testutil::read_file(longest), std::string("long\n"));
    QCOMPARE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), std::ptrdiff_t(3));

    // A file taken by another writer meanwhile is replaced whole, never mixed.
    const std::string raced = (dir / "raced.txt").string();
    platform::write_file_atomic_pieces(raced, [&, n = 0](std::string& piece) mutable {
        if (n == 1) testutil::write_file(raced, "theirs");
        if (n++ == 2) return false;
        piece = "ours";
        return true;
    });
    QCOMPARE(testutil::read_file(raced), std::string("oursours"));
    QCOMPARE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), std::ptrdiff_t(4));
}

void TestPlatform::open_location_goes_to_the_handler()
{
    platform::open_location("/nowhere");  // no handler: nothing happens
    std::vector<std::string> seen;
    platform::set_open_handler([&](const std::string& t) { seen.push_back(t); });
    platform::open_location("/home/u/导出");
    platform::open_location("https://example.org/");
    platform::set_open_handler({});
    platform::open_location("/after");
    QCOMPARE(seen, (std::vector<std::string>{"/home/u/导出", "https://example.org/"}));
}

void TestPlatform::file_lock_excludes_threads_and_processes()
{
    const std::string file = (root() / "lock" / ".config.ini.lock").string();
    fs::create_directories(root() / "lock");
    // The child is made before the lock is taken, so that it does not inherit the
    // locked descriptor; it tries once the parent holds the lock.
    int go[2];
    QCOMPARE(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) != 1) ::_exit(2);
        platform::FileLock lock(file);
        ::_exit(lock.held() ? 0 : 1);
    }
    ::close(go[0]);
    std::optional<platform::FileLock> held(std::in_place, file);
    QVERIFY(held->held());
    QCOMPARE(::write(go[1], "x", 1), ssize_t(1));
    ::close(go[1]);
    std::atomic<bool> got{false};
    std::thread other([&] {
        platform::FileLock lock(file);
        got = lock.held();
    });
    QTest::qWait(300);
    int status = 0;
    QVERIFY(!got);
    QCOMPARE(::waitpid(child, &status, WNOHANG), pid_t(0));  // still waiting

    held.reset();
    other.join();
    QVERIFY(got);
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A lock file that cannot be made holds nothing and does not wait.
    QVERIFY(!platform::FileLock((root() / "no such folder" / "x.lock").string()).held());
}

void TestPlatform::rename_never_replaces_data()
{
    QTest::addColumn<QString>("source");  // "file" or "folder"
    QTest::addColumn<QString>("target");  // what is at the new name: "none", "file", "folder", "dangling link"
    QTest::newRow("file to a free name") << "file" << "none";
    QTest::newRow("folder to a free name") << "folder" << "none";
    QTest::newRow("file onto a file") << "file" << "file";
    QTest::newRow("file onto a dangling link") << "file" << "dangling link";
    // rename(2) would silently replace an empty folder.
    QTest::newRow("folder onto an empty folder") << "folder" << "folder";
}

void TestPlatform::rename_never_replaces()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    const fs::path dir = root() / ("rename-" + std::string(QTest::currentDataTag()));
    fs::create_directories(dir);
    const fs::path from = dir / "草稿.tmp", to = dir / "草稿";
    if (source == "file") testutil::write_file(from.string(), "new");
    else fs::create_directories(from / "inner");
    if (target == "file") testutil::write_file(to.string(), "old");
    else if (target == "folder") fs::create_directories(to);
    else if (target == "dangling link") fs::create_symlink(dir / "nowhere", to);

    std::error_code ec;
    const bool renamed = platform::rename_no_replace(from.string(), to.string(), ec);
    if (target == "none") {
        QVERIFY2(renamed && !ec, ec.message().c_str());
        QVERIFY(!fs::exists(fs::symlink_status(from)));
        QVERIFY(source == "file" ? testutil::read_file(to.string()) == "new" : fs::is_directory(to / "inner"));
        return;
    }
    QVERIFY(!renamed);
    QCOMPARE(ec, std::make_error_code(std::errc::file_exists));
    QVERIFY(fs::exists(fs::symlink_status(from)));  // both stay as they were
    if (target == "file") QCOMPARE(testutil::read_file(to.string()), std::string("old"));
    if (target == "folder") QVERIFY(fs::is_empty(to));
    if (target == "dangling link") QVERIFY(fs::is_symlink(fs::symlink_status(to)) && !fs::exists(dir / "nowhere"));
}

void TestPlatform::links_are_told_from_files()
{
    const fs::path dir = root() / "links";
    fs::create_directories(dir / "folder");
    testutil::write_file((dir / "folder" / "a.mp4").string(), "x");
    fs::create_symlink(dir / "folder" / "a.mp4", dir / "to-file");
    fs::create_directory_symlink(dir / "folder", dir / "to-folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    for (const char* link : {"to-file", "to-folder", "dangling"}) QVERIFY2(platform::is_link((dir / link).string()), link);
    // Only the last component counts: a file reached through a linked folder is a file.
    for (const char* plain : {"folder", "folder/a.mp4", "to-folder/a.mp4", "missing"})
        QVERIFY2(!platform::is_link((dir / plain).string()), plain);
}

void TestPlatform::tree_removed_without_following_links()
{
    const fs::path tree = root() / "tree", outside = root() / "tree-outside";
    fs::create_directories(tree / "a" / "b");
    fs::create_directories(outside / "keep");
    testutil::write_file((outside / "keep" / "x.mp4").string(), "x");
    testutil::write_file((tree / "a" / "b" / "只读.txt").string(), "r");
    fs::permissions(tree / "a" / "b" / "只读.txt", fs::perms::owner_read);
    fs::create_directory_symlink(outside, tree / "a" / "to-folder");
    fs::create_symlink(outside / "keep" / "x.mp4", tree / "to-file");
    std::error_code ec;
    platform::remove_tree(tree.string(), ec);
    QVERIFY2(!ec, ec.message().c_str());
    QVERIFY(!fs::exists(fs::symlink_status(tree)));
    QCOMPARE(testutil::read_file((outside / "keep" / "x.mp4").string()), std::string("x"));

    platform::remove_tree(tree.string(), ec);  // nothing there: nothing to do
    QVERIFY(!ec);
    platform::remove_tree((outside / "keep" / "x.mp4" / "below").string(), ec);
    QVERIFY(ec);  // a file in the way is an error, not success
}

void TestPlatform::confined_folder_keeps_writes_inside()
{
    const fs::path dir = root() / "confined";
    const fs::path outside = root() / "confined-outside";
    fs::create_directories(outside);
    std::string cause;
    platform::ConfinedFolder top;
    QVERIFY2(top.make((dir).string(), cause), cause.c_str());
    struct stat st {};
    ::stat(dir.c_str(), &st);
    QCOMPARE(int(st.st_mode & 0777), 0700);  // private while it fills
    platform::ConfinedFolder again;
    QVERIFY(!again.make(dir.string(), cause));  // must be new
    QVERIFY(!cause.empty());

    // Folders made and entered; files made, written as bytes, dated.
    platform::ConfinedFolder sub, sub2;
    QVERIFY2(top.enter("素材", sub, cause), cause.c_str());
    QVERIFY2(top.enter("素材", sub2, cause), cause.c_str());  // an existing one is entered
    platform::NewFile file;
    QVERIFY2(sub.create_file("a.bin", file, cause), cause.c_str());
    const std::string bytes("a\r\nb\n\0\x1a", 7);
    QVERIFY2(file.write(bytes.data(), bytes.size(), cause), cause.c_str());
    file.finish(0640, 1600000000);
    file = platform::NewFile();
    QCOMPARE(testutil::read_file((dir / "素材" / "a.bin").string()), bytes);
    ::stat((dir / "素材" / "a.bin").c_str(), &st);
    QCOMPARE(int(st.st_mode & 0777), 0640);
    QCOMPARE(qint64(st.st_mtime), qint64(1600000000));

    // Something put in its way meanwhile is never followed nor replaced.
    fs::create_directory_symlink(outside, dir / "out");
    fs::create_symlink(outside / "made.txt", dir / "dangling");
    testutil::write_file((dir / "taken.txt").string(), "old");
    platform::ConfinedFolder through;
    QVERIFY(!top.enter("out", through, cause));
    platform::NewFile other;
    QVERIFY(!top.create_file("dangling", other, cause));
    QVERIFY(!top.create_file("taken.txt", other, cause));
    QVERIFY(!top.create_file("素材", other, cause));
    QVERIFY(fs::is_empty(outside));
    QCOMPARE(testutil::read_file((dir / "taken.txt").string()), std::string("old"));

    top.share();
    ::stat(dir.c_str(), &st);
    QCOMPARE(int(st.st_mode & 0777), 0755);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
