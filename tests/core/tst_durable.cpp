// Every writer gives its work a final name only once the data is on the disk,
// flushes the folder holding the new name after the rename, and says it is
// done only after that. The platform layer's hook records the flushes and
// renames in one log with the run's status texts and outputs.
#include "core/durable.h"
#include "durableruns.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using clip::platform::DurableStep;
using testutil::write_file;
using namespace durabletest;

class TestDurable : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    int case_ = 0;

    using Run = std::function<Outcome(const fs::path& base, Recorder& r)>;
    std::map<std::string, Run> runs_;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        runs_["pack folder"] = [](const fs::path& b, Recorder& r) { return pack(b, r, false); };
        runs_["pack zip"] = [](const fs::path& b, Recorder& r) { return pack(b, r, true); };
        runs_["import folder"] = [](const fs::path& b, Recorder& r) { return import(b, r, false); };
        runs_["import zip"] = [](const fs::path& b, Recorder& r) { return import(b, r, true); };
        runs_["subtitles"] = subtitles;
        runs_["voice"] = voice;
        runs_["settings save"] = settings;
    }

    void writers_data()
    {
        QTest::addColumn<QString>("writer");
        for (const auto& [name, run] : runs_) QTest::newRow(name.c_str()) << QString::fromStdString(name);
    }

    // Flush, then the rename to the final name, then the folder holding it,
    // then the success text and the output: for every final name.
    void final_name_only_after_the_flush_data() { writers_data(); }
    void final_name_only_after_the_flush()
    {
        QFETCH(QString, writer);
        Recorder r;
        const Outcome out = runs_.at(writer.toStdString())(fs::path(tmp_.path().toStdString()) / std::to_string(++case_), r);
        if (QTest::currentTestFailed()) return;
        const std::string log = r.dump();
        for (const std::string& final : out.finals) {
            QVERIFY2(fs::exists(final), final.c_str());
            // The last rename that gave the final name.
            std::ptrdiff_t renamed = -1;
            for (std::size_t i = 0; i < r.log.size(); ++i)
                if (r.log[i].kind == Event::Rename && r.log[i].to == final) renamed = std::ptrdiff_t(i);
            QVERIFY2(renamed >= 0, ("no rename to " + final + "\n" + log).c_str());
            const std::string from = r.log[std::size_t(renamed)].path;
            // A flush of what was renamed, before the rename, with no earlier rename to that name.
            std::ptrdiff_t flushed = -1;
            for (std::ptrdiff_t i = renamed - 1; i >= 0 && flushed < 0; --i) {
                const Event& e = r.log[std::size_t(i)];
                if (e.kind == Event::Flush && (e.path == final || (!from.empty() && inside(from, e.path)))) flushed = i;
            }
            QVERIFY2(flushed >= 0, ("nothing flushed before the rename to " + final + "\n" + log).c_str());
            for (std::ptrdiff_t i = 0; i < flushed; ++i)
                QVERIFY2(!(r.log[std::size_t(i)].kind == Event::Rename && r.log[std::size_t(i)].to == final),
                         ("the final name came before the flush\n" + log).c_str());
            // The folder that holds the new name, after the rename.
            std::ptrdiff_t folder = -1;
            for (std::size_t i = std::size_t(renamed) + 1; i < r.log.size() && folder < 0; ++i)
                if (r.log[i].kind == Event::FlushFolder && r.log[i].path == parent_of(final)) folder = std::ptrdiff_t(i);
            QVERIFY2(folder > renamed, ("the folder of " + final + " was not flushed after the rename\n" + log).c_str());
            // Told only after that.
            for (std::size_t i = 0; i < r.log.size(); ++i) {
                const Event& e = r.log[i];
                const bool success = (e.kind == Event::Status && !out.success.empty() && e.path == out.success) ||
                                     (e.kind == Event::Created && e.path == final);
                if (success) QVERIFY2(std::ptrdiff_t(i) > folder, ("told before the flush\n" + log).c_str());
            }
        }
    }

    // A flush that the system reports as failed (EIO) ends the run with an
    // error naming the folder (or file) it was for: no success text, nothing
    // told as made.
    void failed_flush_is_an_error_data() { writers_data(); }
    void failed_flush_is_an_error()
    {
        QFETCH(QString, writer);
        const Run& run = runs_.at(writer.toStdString());
        const fs::path base = fs::path(tmp_.path().toStdString()) / std::to_string(++case_);
        // A run that succeeds tells which flush comes before the first final name.
        int before_final = -1;
        Outcome dry;
        {
            Recorder probe;
            dry = run(base / "dry", probe);
            if (QTest::currentTestFailed()) return;
            int flushes = 0;
            for (const auto& e : probe.log) {
                if (e.kind == Event::Flush) before_final = flushes++;
                if (e.kind == Event::Rename && e.to == dry.finals.front()) break;
            }
        }
        QVERIFY(before_final >= 0);
        Recorder r;
        r.fail_flush_with = EIO;
        r.fail_flush_at = before_final;
        std::string file, text;
        try {
            run(base / "run", r);
            QFAIL(("no error\n" + r.dump()).c_str());
        } catch (const clip::OperationError& e) {
            file = e.file();
            text = e.what();
        } catch (const std::exception& e) {
            file = text = e.what();
        }
        QVERIFY2(text.find("无法写入磁盘") != std::string::npos, text.c_str());
        QVERIFY2(file.find(dry.named) != std::string::npos, text.c_str());
        QVERIFY2(file.find(".cliptessa-") == std::string::npos, ("the error names a temporary name: " + text).c_str());
        if (!dry.success.empty()) QVERIFY(std::find(r.statuses.begin(), r.statuses.end(), dry.success) == r.statuses.end());
        for (const auto& e : r.log) QVERIFY2(e.kind != Event::Created, ("told as made: " + e.path).c_str());
    }

    // The folder holding a new name fails its flush right after the rename:
    // the name is not on the disk, so the run fails with nothing published
    // under a final name (an imported draft without its media least of all).
    void failed_folder_flush_publishes_nothing_data()
    {
        QTest::addColumn<QString>("writer");
        for (const char* w : {"pack folder", "pack zip", "import folder", "import zip", "subtitles", "voice"}) QTest::newRow(w) << w;
    }
    void failed_folder_flush_publishes_nothing()
    {
        QFETCH(QString, writer);
        const Run& run = runs_.at(writer.toStdString());
        const fs::path base = fs::path(tmp_.path().toStdString()) / std::to_string(++case_);
        std::vector<std::string> finals;
        {
            Recorder probe;
            finals = run(base / "dry", probe).finals;
            if (QTest::currentTestFailed()) return;
        }
        Recorder r;
        for (auto& f : finals) f.replace(f.find("/dry/"), 5, "/run/");
        // For an import: its draft, whose media took their name before it.
        r.fail_folder_after_rename_to = finals.front();
        try {
            run(base / "run", r);
            QFAIL(("no error\n" + r.dump()).c_str());
        } catch (const std::exception& e) {
            QVERIFY2(std::string(e.what()).find("无法写入磁盘") != std::string::npos, e.what());
        }
        QVERIFY2(r.fail_folder_after_rename_to.empty(), ("the failure was not reached\n" + r.dump()).c_str());
        // The same names in any second: the dry run's stamp may not be this run's.
        for (const std::string& f : finals) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fs::path(f).parent_path(), ec)) {
                const std::string there = e.path().string();
                QVERIFY2(unstamped(there) != unstamped(f), ("published: " + there + "\n" + r.dump()).c_str());
            }
        }
        for (const auto& e : r.log) QVERIFY2(e.kind != Event::Created, ("told as made: " + e.path).c_str());
    }

    // The flush itself, in each of its ways: a whole tree with nested folders
    // goes through; a missing path is an error naming it.
    void make_durable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("auto") << int(clip::platform::FlushMode::Auto);
        QTest::newRow("whole file system") << int(clip::platform::FlushMode::FileSystem);
        QTest::newRow("each file") << int(clip::platform::FlushMode::EachFile);
    }
    void make_durable()
    {
        QFETCH(int, mode);
        clip::platform::set_flush_mode(clip::platform::FlushMode(mode));
        const fs::path base = fs::path(tmp_.path().toStdString()) / std::to_string(++case_);
        write_file(base / "tree" / "a" / "b" / "c.txt", "c");
        write_file(base / "tree" / "d.bin", std::string(1 << 20, 'd'));
        fs::permissions(base / "tree" / "d.bin", fs::perms::owner_write);  // a file that cannot be read
        fs::create_directory_symlink("/nonexistent", base / "tree" / "link");
        QVERIFY_THROWS_NO_EXCEPTION(clip::platform::make_durable((base / "tree").string()));
        QVERIFY_THROWS_NO_EXCEPTION(clip::platform::make_durable((base / "tree" / "a" / "b" / "c.txt").string()));
        QVERIFY_THROWS_NO_EXCEPTION(clip::platform::flush_folder((base / "tree" / "a").string()));
        // A folder the user names through a link (a Draft root on another disk).
        fs::create_directory_symlink(base / "tree" / "a", base / "linked");
        QVERIFY_THROWS_NO_EXCEPTION(clip::platform::flush_folder((base / "linked").string()));
        const std::string missing = (base / "gone").string();
        try {
            clip::platform::make_durable(missing);
            QFAIL("no error for a missing folder");
        } catch (const clip::FileError& e) {
            QCOMPARE(e.file(), missing);
        }
        clip::platform::set_flush_mode(clip::platform::FlushMode::Auto);
    }

    // The pack waits for the disk in one flush of its run, which it shows:
    // the package's small files get no flush of their own before it (on ext4
    // such a flush waits for all the media, unseen). The run's flush is held
    // until the reporter has shown it; any flush on the run's own thread
    // (not the shown one) is counted, in the folder the package goes to.
    void pack_waits_for_the_disk_once_and_shows_it_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("folder") << false;
        QTest::newRow("zip") << true;
    }
    void pack_waits_for_the_disk_once_and_shows_it()
    {
        QFETCH(bool, zip);
        struct Watcher : FakeReporter {
            std::mutex wm;
            std::condition_variable cv;
            bool shown = false;
            bool progress(const clip::CopyProgress& p) override
            {
                if (p.step == clip::ProgressStep::Flush && p.bytes_total == 0) {
                    std::lock_guard l(wm);
                    shown = true;
                    cv.notify_all();
                }
                return FakeReporter::progress(p);
            }
        } r;
        const fs::path base = fs::path(tmp_.path().toStdString()) / std::to_string(++case_);
        testutil::HostEnv env(base);
        auto store = store_for(env);
        clip::transfer::PackOptions o;
        o.export_dir = (base / "out").string();
        o.group = {draft_with_media(env, base / "素材").string()};
        o.zip = zip;
        fs::create_directories(o.export_dir);
        const std::thread::id run_thread = std::this_thread::get_id();
        std::mutex fm;
        std::vector<std::string> unseen, shown;  // flushes on the run's thread, and beside it
        std::vector<std::string> folders;
        clip::platform::set_durable_observer([&](DurableStep step, const std::string& path, const std::string&) {
            // The program's settings are no part of the package.
            if (step == DurableStep::Rename || !inside(path, o.export_dir)) return 0;
            const bool beside = std::this_thread::get_id() != run_thread;
            {
                std::lock_guard l(fm);
                if (step == DurableStep::FlushFolder) {
                    if (!beside) folders.push_back(path);
                    return 0;
                }
                (beside ? shown : unseen).push_back(path);
            }
            if (beside) {
                std::unique_lock l(r.wm);
                r.cv.wait(l, [&] { return r.shown; });
            }
            return 0;
        });
        const auto made = clip::transfer::pack_drafts(*store, o, r);
        clip::platform::set_durable_observer({});
        QCOMPARE(made.paths.size(), std::size_t(1));
        QVERIFY(r.shown);
        QCOMPARE(shown.size(), std::size_t(1));
        std::string early;
        for (const auto& f : unseen) early += f + "\n";
        QVERIFY2(unseen.empty(), ("flushed before the run's flush:\n" + early).c_str());
        // Only the folder that takes the package's name, after its rename.
        QCOMPARE(folders, std::vector<std::string>{o.export_dir});
    }

    // A long flush is shown as such, with no share and no cancel, and its end too.
    void long_flush_is_shown()
    {
        const fs::path base = fs::path(tmp_.path().toStdString()) / std::to_string(++case_);
        write_file(base / "f", "x");
        std::promise<void> told_twice;
        struct Slow : FakeReporter {
            std::promise<void>* told;
            std::vector<clip::CopyProgress> seen;
            bool progress(const clip::CopyProgress& p) override
            {
                seen.push_back(p);
                if (seen.size() == 2) told->set_value();
                return false;  // a cancel does not stop the flush
            }
        } r;
        r.told = &told_twice;
        // The flush waits until the reporter has been told twice.
        std::shared_future<void> go = told_twice.get_future().share();
        clip::platform::set_durable_observer([go](DurableStep, const std::string&, const std::string&) {
            go.wait();
            return 0;
        });
        clip::flush_to_disk((base / "f").string(), r, "/shown/there");
        clip::platform::set_durable_observer({});
        QVERIFY(r.seen.size() >= 3);
        for (std::size_t i = 0; i + 1 < r.seen.size(); ++i) {
            QCOMPARE(int(r.seen[i].step), int(clip::ProgressStep::Flush));
            QCOMPARE(r.seen[i].current, std::string("/shown/there"));
            QCOMPARE(r.seen[i].bytes_total, std::uint64_t(0));
        }
        QCOMPARE(int(r.seen.back().step), int(clip::ProgressStep::Flush));
        QCOMPARE(r.seen.back().bytes_done, std::uint64_t(1));
        QCOMPARE(r.seen.back().bytes_total, std::uint64_t(1));
    }
};

QTEST_GUILESS_MAIN(TestDurable)
#include "tst_durable.moc"
