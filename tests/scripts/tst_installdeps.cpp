// scripts/install-deps.sh against stand-ins for dpkg-query and apt-get: what
// counts as installed, and an install that waits for another one's lock.
#include "testutil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {

// dpkg-query answers from status/<package> (no file: installed; "-": not
// known); apt-get logs its arguments, and fails its first updates as the
// file update-fails says: "<count> lock" meets a held lock, "<count> other"
// another error.
const char* const kDpkgQuery = R"SH(#!/bin/sh
for last; do :; done
f="$STUB/status/$last"
[ -f "$f" ] || { echo 'install ok installed'; exit 0; }
[ "$(cat "$f")" = - ] && { echo "dpkg-query: no packages found matching $last" >&2; exit 1; }
cat "$f"
)SH";

// The arguments are wrapped in spaces so that update matches as a whole word; other commands
// succeed at once. Each failing update lowers the count in the file: "2 lock" fails twice, becomes
// "0 lock", and the third update succeeds. Both kinds of failure exit with 100, so only the
// message tells them apart.
const char* const kAptGet = R"SH(#!/bin/sh
echo "$*" >> "$STUB/apt.log"
case " $* " in *" update "*) ;; *) exit 0 ;; esac
[ -f "$STUB/update-fails" ] || exit 0
read count why < "$STUB/update-fails"
[ "$count" -gt 0 ] || exit 0
echo "$((count - 1)) $why" > "$STUB/update-fails"
if [ "$why" = lock ]; then
  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' >&2
  echo 'E: Unable to lock directory /var/lib/apt/lists/' >&2
else
  echo 'E: The repository does not have a Release file.' >&2
fi
exit 100
)SH";

}  // namespace

class TestInstallDeps : public QObject {
    Q_OBJECT
private slots:
    void runs_data()
    {
        QTest::addColumn<QStringList>("statuses");  // package=status
        QTest::addColumn<QString>("update_fails");
        QTest::addColumn<QString>("lock_wait");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("calls");  // apt-get's first argument after the options
        QTest::newRow("all installed") << QStringList{} << "" << "600" << 0 << QStringList{};
        // The last of these also differs in its first word: a package on hold still counts as
        // installed.
        QTest::newRow("triggers not yet run count as installed")
            << QStringList{"libzip-dev=install ok triggers-pending", "qt6-base-dev=install ok triggers-awaited",
                           "zsh=hold ok installed"}
            << "" << "600" << 0 << QStringList{};
        QTest::newRow("half configured is missing")
            << QStringList{"libzip-dev=install ok half-configured"} << "" << "600" << 0
            << QStringList{"update", "install"};
        // Two refusals and then a success make three updates before the install.
        QTest::newRow("a held lock is waited for") << QStringList{"zip=-"} << "2 lock" << "600" << 0
                                                   << QStringList{"update", "update", "update", "install"};
        // With a wait of 0 there is no second update, and apt-get's own exit code is passed on.
        QTest::newRow("a lock held too long fails") << QStringList{"zip=-"} << "9 lock" << "0" << 100
                                                    << QStringList{"update"};
        // The wait of 600 would leave time for more tries, so it is the kind of error that ends
        // the run.
        QTest::newRow("another failure is not tried again") << QStringList{"zip=-"} << "1 other" << "600" << 100
                                                            << QStringList{"update"};
    }
    void runs()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, update_fails);
        QFETCH(QString, lock_wait);
        QFETCH(int, code);
        QFETCH(QStringList, calls);
        QTemporaryDir tmp;
        const fs::path stub = fs::path(tmp.path().toStdString()), bin = stub / "bin";
        auto tool = [&](const char* name, const std::string& text) {
            write_file(bin / name, text);
            // The shell finds a command on PATH only if the file is executable.
            fs::permissions(bin / name, fs::perms::owner_all);
        };
        tool("dpkg-query", kDpkgQuery);
        tool("apt-get", kAptGet);
        tool("id", "#!/bin/sh\necho 0\n");  // root: no sudo
        fs::create_directories(stub / "status");
        for (const QString& s : statuses) {
            // Cut at the first '=', so "zip=-" becomes a file status/zip that holds "-". The
            // status text may contain spaces.
            const auto eq = s.indexOf('=');
            write_file(stub / "status" / s.left(eq).toStdString(), s.mid(eq + 1).toStdString() + "\n");
        }
        if (!update_fails.isEmpty()) write_file(stub / "update-fails", update_fails.toStdString() + "\n");

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", QString::fromStdString(bin.string()) + ":/usr/bin:/bin");
        env.insert("STUB", tmp.path());
        env.insert("CLIPTESSA_APT_LOCK_WAIT", lock_wait);
        // No pause between tries, so the rows with a wait of 600 finish quickly.
        env.insert("CLIPTESSA_APT_RETRY_PAUSE", "0");
        p.setProcessEnvironment(env);
        // CLIPTESSA_SOURCE_DIR must be set for the test run; empty, it would turn the path into
        // /scripts/install-deps.sh.
        p.start("bash", {qEnvironmentVariable("CLIPTESSA_SOURCE_DIR") + "/scripts/install-deps.sh"});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Shows the script's error output on a mismatch, which a plain comparison of the codes
        // would not.
        QVERIFY2(p.exitCode() == code, qPrintable(err));

        QStringList seen;
        // The log appears with the first apt-get call, so no file means no calls, as the rows with
        // everything installed expect.
        const QString log = fs::exists(stub / "apt.log") ? QString::fromStdString(read_file(stub / "apt.log")) : "";
        for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
            // Every call waits for dpkg's lock as long as the run does.
            QVERIFY2(line.startsWith("-o DPkg::Lock::Timeout=" + lock_wait + " "), qPrintable(line));
            // In "-o DPkg::Lock::Timeout=600 update" the fields 0 and 1 are the option, and field
            // 2 is the command.
            seen << line.section(' ', 2, 2);
        }
        // Compares order as well as number, so one retry too many fails the row.
        QCOMPARE(seen, calls);
        if (code != 0) QVERIFY2(err.contains("E: "), qPrintable(err));  // apt's own words reach the user
    }
};

QTEST_GUILESS_MAIN(TestInstallDeps)
#include "tst_installdeps.moc"
