// Temporary names: whose they are, and which leftovers a run removes.
#include "core/platform.h"
#include "core/platform/machine.h"
#include "core/tempname.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace fs = std::filesystem;
using testutil::write_file;

namespace {

// No process runs under this number: it is past Linux's largest pid.
const std::string kDead = "999999999";
const std::string kRandom = "0123456789abcdef";

std::string ours() { return std::to_string(clip::platform::current_process_id()); }

// A mark that is not this machine's.
std::string other_mark()
{
    std::string m = clip::machine_mark();
    m[0] = m[0] == '0' ? '1' : '0';
    return m;
}

}  // namespace

class TestTempName : public QObject {
    Q_OBJECT
private slots:
    void names_carry_the_machine_and_the_process()
    {
        const std::string mark = clip::machine_mark();
        QCOMPARE(mark.size(), std::size_t(8));
        QVERIFY(mark.find_first_not_of("0123456789abcdef") == std::string::npos);
        const std::string name = clip::temp_name("pack");
        const std::string head = ".cliptessa-" + ours() + "-" + mark + "-";
        QVERIFY2(name.starts_with(head) && name.ends_with(".pack") && name.size() == head.size() + 16 + 5, name.c_str());
        QVERIFY(clip::is_temp_name(name));
        QVERIFY(!clip::is_stale_temp(name));  // this process runs
        QVERIFY(clip::temp_name("pack") != name);
    }

    // Only this machine's leftovers of ended processes go; names of earlier
    // versions (no machine part) count as this machine's.
    void leftovers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("temp");
        QTest::addColumn<bool>("stale");
        const std::string here = clip::machine_mark(), there = other_mark();
        auto row = [](const char* what, const std::string& name, bool temp, bool stale) {
            QTest::newRow(what) << QString::fromStdString(name) << temp << stale;
        };
        row("here, ended", ".cliptessa-" + kDead + "-" + here + "-" + kRandom + ".draft", true, true);
        row("here, running", ".cliptessa-" + ours() + "-" + here + "-" + kRandom + ".draft", true, false);
        row("another machine, number not running here", ".cliptessa-" + kDead + "-" + there + "-" + kRandom + ".pack",
            true, false);
        row("another machine, number running here", ".cliptessa-" + ours() + "-" + there + "-" + kRandom + ".zip",
            true, false);
        row("earlier version, ended", ".cliptessa-" + kDead + "-" + kRandom + ".pack", true, true);
        row("earlier version, running", ".cliptessa-" + ours() + "-" + kRandom + ".pack", true, false);
        row("not ours: no random part", ".cliptessa-" + kDead + "-" + here + ".pack", false, false);
        row("not ours: a user's file", ".cliptessa-notes.txt", false, false);
        row("not ours: capital hex", ".cliptessa-" + kDead + "-0123456789ABCDEF.pack", false, false);
    }
    void leftovers()
    {
        QFETCH(QString, name);
        QFETCH(bool, temp);
        QFETCH(bool, stale);
        const std::string n = name.toStdString();
        QCOMPARE(clip::is_temp_name(n), temp);
        QCOMPARE(clip::is_stale_temp(n), stale);
        // A run that writes to the folder removes exactly the stale ones, folders whole.
        QTemporaryDir tmp;
        const fs::path folder = fs::path(tmp.path().toStdString());
        write_file(folder / n / "part", "work");
        write_file(folder / (n + "-file"), "");
        write_file(folder / "Trip", "user's");
        clip::remove_stale_temps(folder.string());
        QCOMPARE(fs::exists(folder / n), !stale);
        QVERIFY(fs::exists(folder / "Trip"));
    }

    // The identity is read as the program reads outside files: a device or
    // a blank file is passed over, the first real one counts, the host name last.
    void identity_falls_back()
    {
        QTemporaryDir tmp;
        const fs::path base = fs::path(tmp.path().toStdString());
        write_file(base / "blank", " \n");
        write_file(base / "machine-id", "4c4c4544003957108052b4c04f384e32\n");
        write_file(base / "second", "second\n");
        const std::string missing = (base / "missing").string();
        QCOMPARE(clip::platform::machine_identity_from({missing, "/dev/zero", (base / "blank").string(),
                                                        (base / "machine-id").string(), (base / "second").string()}),
                 std::string("4c4c4544003957108052b4c04f384e32"));
        const std::string host = clip::platform::machine_identity_from({missing});
        QVERIFY(!host.empty());
        QCOMPARE(clip::platform::machine_identity_from({}), host);
        QVERIFY(!clip::platform::machine_identity().empty());
    }
};

QTEST_GUILESS_MAIN(TestTempName)
#include "tst_tempname.moc"
