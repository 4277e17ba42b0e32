/*
 * Packs folder trees with write_zip and checks the results from outside, mostly with Python's
 * zipfile and the unzip program, so an error shared by writer and reader cannot hide. The later
 * tests go a level lower: plan_pieces cuts entries into jobs, DeflatePipeline compresses those,
 * and the test takes the writer's part by calling wait and release in job order. Three tests
 * change state of the whole process (the durable observer, the file size limit, the slow-down
 * switch) and put it back before they end, as the tests that follow run in the same process.
 */
#include "core/platform.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/deflatepipeline.h"
#include "transfer/ziparchive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <zlib.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using clip::transfer::write_zip;
using testutil::read_file;
using testutil::tree_of;
using testutil::write_file;

namespace {

// Lists, tests (CRC) and unpacks an archive with Python's zipfile, an
// implementation independent of ours.
const char* const kReader = R"(
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
entries = [{"name": i.filename, "flags": i.flag_bits, "method": i.compress_type,
            "time": list(i.date_time), "size": i.file_size, "csize": i.compress_size}
           for i in z.infolist()]
z.extractall(sys.argv[2])
print(json.dumps({"bad": bad, "entries": entries}))
)";

// Failure comes back as an empty object. Callers that look at "bad" need the isEmpty check first:
// on a non-const QJsonObject, operator[] creates a missing key as null, so "no bad entry" would
// also hold for a reader that never ran.
QJsonObject read_with_python(const fs::path& archive, const fs::path& out)
{
    QProcess p;
    p.start("python3", {"-c", kReader, QString::fromStdString(archive.string()), QString::fromStdString(out.string())});
    // waitForFinished is false both when python3 cannot be started and when two minutes pass. The
    // exit code means something only after it has returned true, hence the order.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Random bytes do not shrink under Deflate, which makes them stand for media. The standard fixes
// mt19937's output for a given seed, so a run can be repeated exactly; files get different seeds
// so that mixed-up contents would show.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() & 0xff);
    return s;
}

// Looks at one level only and lists whatever is there, so a temporary file left beside an archive
// appears in the result. Directory order is unspecified; sorting makes the list comparable with a
// literal one.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A piece's part of the Deflate stream.
std::string piece_bytes(const clip::transfer::DeflatedPiece& p)
{
    // The string gets its full size first because copy writes straight into its buffer. Callers do
    // this between wait and release, while the piece is still theirs to read.
    std::string out(p.size, '\0');
    p.copy(0, reinterpret_cast<unsigned char*>(out.data()), p.size);
    return out;
}

// The file clock may count from another epoch than time_t, so the value goes through the system
// clock and is then converted.
void set_mtime(const fs::path& p, std::time_t t)
{
    auto sys = std::chrono::system_clock::from_time_t(t);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

}  // namespace

// One temporary directory serves all the tests and is deleted with the object. Folder and archive
// names therefore differ from test to test (pkg-a, pkg-b, pkg-m); a name used twice would meet
// what an earlier test left there.
class TestZipArchive : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    fs::path root() const { return fs::path(tmp_.path().toStdString()); }

    // A package-like tree: a draft folder with Chinese names, an empty folder,
    // an empty file, a media file spanning several deflate pieces and a text file.
    fs::path make_tree(const std::string& name)
    {
        // The name must be new under root(), since the tree is later compared as a whole and older
        // files in it would count.
        fs::path f = root() / name;
        write_file(f / "config.ini", "[paths]\ndraft_path = D:/草稿\n");
        write_file(f / "旅行" / "draft_content.json", std::string(300000, 'x') + "{\"a\":1}");
        write_file(f / "旅行" / "空.txt", "");
        fs::create_directories(f / "旅行" / "空文件夹");
        write_file(f / "meta" / "视频 01.MP4", random_bytes((5u << 20) + 12345, 7));
        std::string text;
        // Stops at the first line that reaches 5 MiB. The running number keeps the lines from
        // being identical, yet they still compress well.
        for (int i = 0; text.size() < (5u << 20); ++i) text += "{\"file_Path\":\"D:/素材/" + std::to_string(i) + ".png\"},\n";
        write_file(f / "meta" / "notes.json", text);
        return f;
    }

private slots:
    // Qt runs this slot before the tests and skips them all if it fails, so root() is not used
    // without a valid directory.
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    void archive_is_standard_and_unpacks_to_the_same_tree()
    {
        fs::path folder = make_tree("pkg-a");
        // An even local time, so DOS time can hold it exactly.
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so 5 is June. DOS time stores seconds in
        // steps of two, and 56 survives that.
        tm.tm_year = 2021 - 1900, tm.tm_mon = 5, tm.tm_mday = 1, tm.tm_hour = 12, tm.tm_min = 34, tm.tm_sec = 56;
        // Minus one leaves it to mktime to find out whether daylight saving applies; a fixed value
        // could shift the time by an hour in some zones.
        tm.tm_isdst = -1;
        std::time_t when = std::mktime(&tm);
        // Comes after make_tree because writing the file sets its time to now.
        set_mtime(folder / "meta" / "视频 01.MP4", when);

        fs::path out = root() / "out-a";
        // The archive gets a folder of its own, outside the packed tree, so that files_in can show
        // exactly what write_zip leaves behind.
        fs::create_directories(out);
        std::string archive = (out / "pkg-a.zip").string();
        FakeReporter rep;
        QVERIFY(write_zip(folder.string(), archive, rep));
        QCOMPARE(files_in(out), std::vector<std::string>{"pkg-a.zip"});  // no temporary left
        QVERIFY(rep.progress_calls >= 1);

        QJsonObject r = read_with_python(archive, root() / "unz-a");
        QVERIFY(!r.isEmpty());
        QVERIFY(r["bad"].isNull());  // every CRC checks out
        QCOMPARE(tree_of(root() / "unz-a"), tree_of(folder));

        std::map<QString, QJsonObject> by_name;
        for (const auto& v : r["entries"].toArray()) by_name[v.toObject()["name"].toString()] = v.toObject();
        // Root holds the contents, not the folder; folders have entries of their own.
        QVERIFY(by_name.count("config.ini"));
        // A trailing slash is how a zip names a folder. The empty folder would be lost on
        // unpacking without such an entry.
        QVERIFY(by_name.count("旅行/"));
        QVERIFY(by_name.count("旅行/空文件夹/"));
        QVERIFY(by_name.count("meta/"));
        QVERIFY(!by_name.count("pkg-a/"));
        for (const auto& [name, e] : by_name) {
            // Folder entries carry no data, so their method is left unchecked.
            if (!name.endsWith('/')) QCOMPARE(e["method"].toInt(), 8);  // Deflate
            bool ascii = name.toUtf8() == name.toLatin1() && name.toLatin1().size() == name.size();
            for (QChar c : name) ascii = ascii && c.unicode() < 128;
            // Bit 11 of the flags says that the name is UTF-8. Without it readers fall back to an
            // older code page, Python's zipfile to 437, and Chinese names come out garbled.
            if (!ascii) QVERIFY2(e["flags"].toInt() & 0x800, qPrintable(name));
        }
        QJsonArray t = by_name["meta/视频 01.MP4"]["time"].toArray();
        // The month is 6 here for the tm_mon of 5 above.
        QCOMPARE(t, (QJsonArray{2021, 6, 1, 12, 34, 56}));
        // The text compresses; the media file was deflated but not inflated beyond a little.
        QVERIFY(fs::file_size(archive) < (5u << 20) + 12345 + (3u << 20));
    }

    // Data that does not shrink goes in as stored blocks inside a Deflate
    // entry, judged piece by piece, not by file name; text still compresses.
    void stored_where_data_does_not_shrink()
    {
        using clip::transfer::kDeflatePiece;
        // Stored and deflated pieces cannot be told apart by the entry's method, which is 8 for
        // both, so the test compares compressed with original sizes.
        fs::path folder = root() / "pkg-stored";
        std::string json;
        for (int i = 0; json.size() < (3u << 20); ++i)
            json += "{\"id\":\"" + std::to_string(i) + "\",\"path\":\"D:/素材/clip.mp4\",\"duration\":1234567},";
        write_file(folder / "草稿" / "draft_content.json", json);
        write_file(folder / "meta" / "noise.bin", random_bytes((5u << 20) + 777, 11));  // not a media name
        write_file(folder / "meta" / "clip.mp4", random_bytes(3u << 20, 12));
        write_file(folder / "meta" / "tiny.bin", random_bytes(100, 13));  // below the trial size
        // An incompressible piece followed by a compressible one: one stream of both kinds.
        write_file(folder / "meta" / "mixed.dat", random_bytes(kDeflatePiece, 14) + json.substr(0, 1u << 20));

        std::string archive = (root() / "pkg-stored.zip").string();
        FakeReporter rep;
        QVERIFY(write_zip(folder.string(), archive, rep));

        QProcess unzip;
        // The t option reads all entries and checks their CRCs without writing files. It matters
        // here because stored and compressed blocks are joined within one entry.
        unzip.start("unzip", {"-tq", QString::fromStdString(archive)});
        QVERIFY(unzip.waitForFinished(60000));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());

        QJsonObject r = read_with_python(archive, root() / "unz-stored");
        QVERIFY(!r.isEmpty());
        QVERIFY(r["bad"].isNull());
        QCOMPARE(tree_of(root() / "unz-stored"), tree_of(folder));
        std::map<QString, QJsonObject> by_name;
        for (const auto& v : r["entries"].toArray()) by_name[v.toObject()["name"].toString()] = v.toObject();
        for (const auto& [name, e] : by_name)
            if (!name.endsWith('/')) QCOMPARE(e["method"].toInt(), 8);
        auto size = [&](const char* n) { return by_name[QString::fromUtf8(n)]["size"].toDouble(); };
        // For clip.mp4 the bound below works out so: 3145728 bytes need at least 49 stored blocks
        // of at most 65535 bytes, which is 245 bytes of block headers, against an allowance of
        // about 314 + 32 = 346. For the 100 bytes of tiny.bin the constant 32 is nearly all of it.
        auto csize = [&](const char* n) { return by_name[QString::fromUtf8(n)]["csize"].toDouble(); };
        // Stored blocks cost five bytes per 64 KiB and per piece.
        for (const char* n : {"meta/noise.bin", "meta/clip.mp4", "meta/tiny.bin"})
            QVERIFY2(csize(n) <= size(n) + size(n) / 10000 + 32, n);
        // Guards the other side: storing everything would meet the bounds above but not this one.
        QVERIFY(csize("草稿/draft_content.json") < size("草稿/draft_content.json") / 4);
        // The random piece costs its full size, so the 1 MiB of JSON after it has to fit in 512
        // KiB. Had the first piece decided for the whole file, the entry would be about 512 KiB
        // over.
        QVERIFY(csize("meta/mixed.dat") < double(kDeflatePiece) + (512u << 10));
    }

    // A second outside reader, stricter or laxer than Python's in other places. If unzip is not
    // installed, waitForFinished returns false and the test fails rather than being skipped.
    void info_zip_accepts_it()
    {
        fs::path folder = make_tree("pkg-b");
        std::string archive = (root() / "pkg-b.zip").string();
        FakeReporter rep;
        QVERIFY(write_zip(folder.string(), archive, rep));
        QProcess p;
        p.start("unzip", {"-tq", QString::fromStdString(archive)});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput().constData());
    }

    // Cancelling is reported by returning false, not by an exception. Two moments are tried: the
    // cancel set up before the call, and one given at the second progress report.
    void cancel_leaves_no_archive()
    {
        fs::path folder = make_tree("pkg-c");
        fs::path out = root() / "out-c";
        fs::create_directories(out);
        FakeReporter rep;
        rep.cancel_after_progress = 0;
        QVERIFY(!write_zip(folder.string(), (out / "pkg-c.zip").string(), rep));
        QVERIFY(files_in(out).empty());
        QVERIFY(fs::exists(folder / "meta" / "notes.json"));  // the folder is untouched

        // Cancelled while the archive is being written, with pieces in flight.
        struct LateCancel : FakeReporter {
            // Overrides the fake's answer but still calls it, since that call does the counting.
            // The first report returns true to go on, the second false to cancel.
            bool progress(const clip::CopyProgress& p) override
            {
                FakeReporter::progress(p);
                if (progress_calls == 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the next report is due at once
                    return true;
                }
                written_when_cancelled = p.bytes_done;
                return false;
            }
            std::uint64_t written_when_cancelled = 0;
        } late;
        QVERIFY(!write_zip(folder.string(), (out / "pkg-c.zip").string(), late));
        // Exactly two: after the refusal no further report may arrive.
        QCOMPARE(late.progress_calls, 2);
        // notes.json is at least 5 MiB and the whole tree more than 10 MiB, so a count below that
        // one file shows that the cancel fell early in the work and not after the last byte.
        QVERIFY(late.written_when_cancelled < fs::file_size(folder / "meta" / "notes.json"));
        QVERIFY(files_in(out).empty());
    }

    void existing_archive_asks_before_replacing()
    {
        fs::path folder = root() / "pkg-d";
        write_file(folder / "a.txt", "new");
        fs::path out = root() / "out-d";
        std::string archive = (out / "pkg-d.zip").string();
        write_file(archive, "old");

        FakeReporter skip;
        // Queues the user's answer in advance; write_zip must then return false and leave the old
        // archive's bytes alone.
        skip.answers.push_back({clip::ConflictAnswer::Skip, false});
        QVERIFY(!write_zip(folder.string(), archive, skip));
        QCOMPARE(skip.conflicts.size(), std::size_t(1));
        QCOMPARE(read_file(archive), std::string("old"));
        // Skipping must not leave a half-made archive under another name either.
        QCOMPARE(files_in(out), std::vector<std::string>{"pkg-d.zip"});

        // No answer is queued here, so the fake's default reply has to allow the replacement. The
        // question must be asked all the same, which the conflict count checks.
        FakeReporter replace;
        QVERIFY(write_zip(folder.string(), archive, replace));
        QCOMPARE(replace.conflicts.size(), std::size_t(1));
        QJsonObject r = read_with_python(archive, root() / "unz-d");
        QVERIFY(r["bad"].isNull());
        QCOMPARE(read_file(root() / "unz-d" / "a.txt"), std::string("new"));
    }

    // Another process (a second pack of a draft of the same name, in the same
    // second) gives the archive's name to its own archive while this one is
    // written: it is not replaced unasked.
    void archive_made_meanwhile_is_not_replaced()
    {
        fs::path folder = root() / "pkg-m";
        write_file(folder / "a.txt", "ours");
        const std::string archive = (root() / "out-m" / "pkg-m.zip").string();
        fs::create_directories(root() / "out-m");
        bool taken = false;
        // The observer is the way into the middle of write_zip: it is called at the durable steps,
        // on paths the test does not know beforehand.
        clip::platform::set_durable_observer([&](clip::platform::DurableStep step, const std::string& path,
                                                 const std::string&) {
            // A flush of some path other than the archive's means the bytes are still under
            // another name. That is the moment to take the final name, and the flag keeps it to
            // one time.
            if (step == clip::platform::DurableStep::Flush && path != archive && !taken) {
                write_file(archive, "the other run's");
                taken = true;
            }
            return 0;
        });
        FakeReporter r;
        bool made = false;
        try {
            // Throwing, returning false and returning true after a question are all accepted
            // outcomes; only the two conditions at the end decide.
            made = write_zip(folder.string(), archive, r);
        } catch (const std::exception&) {
        }
        // The lambda holds references to local variables, so it has to be removed before the
        // function returns. A failing QVERIFY returns at once, which is why this stands before the
        // checks.
        clip::platform::set_durable_observer({});
        // Without this the test would pass when no flush was seen and the name was never
        // contested.
        QVERIFY(taken);
        // Either the other archive is still intact, or the user was asked before it went.
        const bool kept = read_file(archive) == "the other run's";
        QVERIFY2(kept || !r.conflicts.empty(), made ? "replaced unasked" : "lost");
    }

    void failures_throw_and_leave_nothing()
    {
        FakeReporter rep;
        QVERIFY_THROWS_EXCEPTION(clip::FileError,
                                 write_zip((root() / "missing").string(), (root() / "m.zip").string(), rep));
        QVERIFY(!fs::exists(root() / "m.zip"));

        // This source exists and can be packed, so the error below can come only from the
        // destination.
        fs::path folder = root() / "pkg-e";
        write_file(folder / "a.txt", "x");
        // The destination folder does not exist: the archive cannot be created.
        QVERIFY_THROWS_EXCEPTION(clip::FileError,
                                 write_zip(folder.string(), (root() / "nowhere" / "e.zip").string(), rep));
        QVERIFY(!fs::exists(root() / "nowhere"));
    }

#ifndef _WIN32
    // The archive's bytes are written on a thread of their own: a write that
    // fails there (here the file grows past the process's size limit, as on
    // a full disk) still fails the archive, and no file is left.
    void write_failure_fails_the_archive()
    {
        fs::path folder = root() / "pkg-w";
        // Random data stays about 9 MiB in the archive, well past the 6 MiB limit, so the failure
        // comes in the middle of the data and not at the first write.
        write_file(folder / "meta" / "clip.mp4", random_bytes(9u << 20, 21));
        fs::path out = root() / "out-w";
        fs::create_directories(out);
        // Lowers the limit for one scope and restores it in the destructor, which also runs when
        // QFAIL returns or an exception passes through. Limit and signal handling belong to the
        // process, so they reach the writing thread too.
        struct Limit {
            rlimit old{};
            void (*old_handler)(int) = nullptr;
            explicit Limit(rlim_t bytes)
            {
                getrlimit(RLIMIT_FSIZE, &old);
                // The default action of SIGXFSZ ends the process, so it has to be ignored before
                // the limit is lowered.
                old_handler = signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
                // Copying the old values keeps the hard limit. Only the soft one is lowered,
                // because an unprivileged process could not raise a hard limit again.
                rlimit l = old;
                l.rlim_cur = bytes;
                setrlimit(RLIMIT_FSIZE, &l);
            }
            ~Limit()
            {
                // The limit goes up before the old handler returns, so the low limit is never in
                // force together with the default signal action.
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, old_handler);
            }
        };
        FakeReporter rep;
        {
            Limit limit(6u << 20);
            try {
                write_zip(folder.string(), (out / "w.zip").string(), rep);
                QFAIL("the archive was made past the size limit");
            } catch (const clip::FileError& e) {
                // The cause must speak of writing, so that the error from the writing thread is
                // the one reported and not a later one that follows from it.
                QVERIFY2(QString::fromStdString(e.cause()).contains("写入"), e.cause().c_str());
            }
        }
        QVERIFY(files_in(out).empty());
    }
#endif

    void empty_folder_gives_an_empty_archive()
    {
        fs::path folder = root() / "pkg-empty";
        fs::create_directories(folder);
        std::string archive = (root() / "empty.zip").string();
        FakeReporter rep;
        QVERIFY(write_zip(folder.string(), archive, rep));
        QJsonObject r = read_with_python(archive, root() / "unz-empty");
        QVERIFY(r["bad"].isNull());
        // The packed folder itself gets no entry, so nothing at all is listed.
        QVERIFY(r["entries"].toArray().isEmpty());
    }

    // Files split into pieces in order; an empty file still has its one
    // piece, a file of whole pieces no empty extra one, a folder none.
    void pieces_cover_each_file_once()
    {
        using clip::transfer::kDeflatePiece;
        std::vector<clip::transfer::ZipEntry> entries(4);
        entries[0].size = 0;
        entries[1].dir = true;
        entries[2].size = 2 * kDeflatePiece;
        entries[3].size = kDeflatePiece + 1;
        std::vector<clip::transfer::DeflateJob> jobs;
        // The sum is 0 + 0 + 2 pieces + (1 piece + 1 byte), the folder adding nothing. The jobs
        // are 1 + 0 + 2 + 2 = 5.
        QCOMPARE(clip::transfer::plan_pieces(entries, jobs), std::uint64_t(3 * kDeflatePiece + 1));
        QCOMPARE(jobs.size(), std::size_t(5));
        QCOMPARE(entries[1].jobs, std::size_t(0));
        // The columns are entry, offset, length and last. Each file has last set on its final job
        // alone, even where that job is empty.
        const std::size_t expected[][4] = {{0, 0, 0, 1}, {2, 0, kDeflatePiece, 0}, {2, kDeflatePiece, kDeflatePiece, 1},
                                           {3, 0, kDeflatePiece, 0}, {3, kDeflatePiece, 1, 1}};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            QCOMPARE(jobs[i].entry, expected[i][0]);
            QCOMPARE(std::size_t(jobs[i].offset), expected[i][1]);
            QCOMPARE(jobs[i].length, expected[i][2]);
            QCOMPARE(std::size_t(jobs[i].last), expected[i][3]);
        }
        // Jobs follow the order of the entries: one for the empty file and two for the third entry
        // come before, so this one starts at 3.
        QCOMPARE(entries[3].first_job, std::size_t(3));
        QCOMPARE(entries[3].jobs, std::size_t(2));
    }

    // Each piece is judged on its own: one that does not shrink is stored, one
    // that does keeps its entry's level; the pieces of a file join into one
    // stream that inflates to the file.
    void pieces_stored_or_deflated_by_trial()
    {
        using namespace clip::transfer;
        std::string json;
        for (int i = 0; json.size() < (3u << 20); ++i) json += "{\"id\":" + std::to_string(i) + ",\"d\":1234567},";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"noise.json", random_bytes(kDeflatePiece + 5000, 21)},
            {"tiny.bin", random_bytes(100, 22)},
            {"text.mp4", json},
            {"mixed.dat", random_bytes(kDeflatePiece, 23) + json.substr(0, 300000)}};
        // One list per file, one level per piece; 0 means stored. text.mp4 gets level 1 from its
        // name and keeps it because the data shrinks. In mixed.dat the second piece has the
        // default level although the first was stored.
        const std::vector<std::vector<int>> levels = {{0, 0}, {0}, {1, 1}, {0, Z_DEFAULT_COMPRESSION}};
        std::vector<ZipEntry> entries;
        for (const auto& [name, data] : files) {
            ZipEntry e;
            e.name = name;
            e.path = (root() / ("trial-" + name)).string();
            e.size = data.size();
            e.level = zip_level_for(name);
            e.media = already_compressed(name);
            // The files are on disk before the pipeline is made, since the jobs name only entry,
            // offset and length and the data is read from the path.
            write_file(e.path, data);
            entries.push_back(e);
        }
        std::vector<DeflateJob> jobs;
        plan_pieces(entries, jobs);
        DeflatePipeline pipeline(entries, jobs, 3);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string joined;
            std::vector<int> seen;
            // A file's jobs are consecutive, so first_job and jobs describe its range, and the
            // outer loop as a whole walks the jobs from first to last.
            for (std::size_t j = entries[i].first_job; j < entries[i].first_job + entries[i].jobs; ++j) {
                const DeflatedPiece& p = pipeline.wait(j);
                // A failed piece carries its error as text instead of throwing, so it has to be
                // looked at before the bytes are used.
                QVERIFY2(p.error.empty(), p.error.c_str());
                seen.push_back(p.level);
                joined += piece_bytes(p);
                pipeline.release(j);
            }
            QCOMPARE(seen, levels[i]);
            z_stream zs{};
            // Negative window bits tell zlib to expect raw Deflate without header or checksum,
            // which is the form zip entries use.
            QCOMPARE(inflateInit2(&zs, -15), Z_OK);
            // The spare byte lets a stream that holds too much show itself: total_out then exceeds
            // the file's size instead of stopping at it.
            std::string out(files[i].second.size() + 1, '\0');
            zs.next_in = reinterpret_cast<Bytef*>(joined.data());
            zs.avail_in = uInt(joined.size());
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            const int rc = inflate(&zs, Z_FINISH);
            out.resize(zs.total_out);
            // Input left over would mean that the stream ended early, as when a piece before the
            // last one carried the final-block mark. inflateEnd follows before any check, so a
            // failure does not leak zlib's state.
            const uInt left = zs.avail_in;
            inflateEnd(&zs);
            QCOMPARE(rc, Z_STREAM_END);  // the last piece ends the stream
            QCOMPARE(left, uInt(0));
            QVERIFY(out == files[i].second);
        }
    }

    // Media are judged by a small trial: pictures and video that do not shrink
    // are stored without deflating them whole, while a media name on data that
    // does shrink still gets it deflated.
    void media_judged_by_a_small_trial()
    {
        using namespace clip::transfer;
        std::string json;
        for (int i = 0; json.size() < (1u << 20); ++i) json += "{\"id\":" + std::to_string(i) + "},";
        // The three sizes give a file of one piece, one of two pieces and a very small one, four
        // jobs in all. The capital MP4 shows that the extension's case does not matter.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"a.jpg", random_bytes(256u << 10, 41)},
            {"b.MP4", random_bytes(kDeflatePiece + (300u << 10), 42)},
            {"c.png", random_bytes(3000, 43)}};
        std::vector<ZipEntry> entries;
        for (const auto& [name, data] : files) {
            ZipEntry e;
            e.name = name;
            e.path = (root() / ("media-" + name)).string();
            e.size = data.size();
            e.media = already_compressed(name);
            QVERIFY(e.media);
            e.level = zip_level_for(name);
            write_file(e.path, data);
            entries.push_back(e);
        }
        std::vector<DeflateJob> jobs;
        plan_pieces(entries, jobs);
        DeflatePipeline pipeline(entries, jobs, 2);
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            const DeflatedPiece& p = pipeline.wait(j);
            QVERIFY2(p.error.empty(), p.error.c_str());
            QCOMPARE(p.level, 0);
            pipeline.release(j);
        }
        // Precedes the reading of the counters, as a worker overtaken by the writer could
        // otherwise still be adding to them.
        pipeline.stop();
        // A piece the writer took over from a late worker is tried twice, once by each.
        const std::size_t tries = jobs.size() + pipeline.pieces_taken_over();
        // The limit grows with the number of trials and not with the file sizes. With nothing
        // taken over, four pieces allow four trials.
        QVERIFY2(pipeline.bytes_deflated() <= tries * kMediaTrialWindows * kMediaTrialWindow,
                 std::to_string(pipeline.bytes_deflated()).c_str());
    }

    // A worker the system puts aside must not hold up the archive: the writer
    // deflates the late piece itself, and the bytes are the same either way.
    void late_piece_taken_over_data()
    {
        QTest::addColumn<int>("slow");
        // The numbers are job indexes of the five-piece file built in the test, so both ends and
        // the middle are covered.
        QTest::newRow("first piece") << 0;
        QTest::newRow("middle piece") << 2;
        QTest::newRow("last piece") << 4;
    }
    void late_piece_taken_over()
    {
        using namespace clip::transfer;
        QFETCH(int, slow);
        std::string json;
        for (int i = 0; json.size() < 2 * kDeflatePiece; ++i) json += "{\"id\":" + std::to_string(i) + "},";
        // Makes jobs 0 and 1 random, 2 and 3 JSON, and 4 the three bytes "end". A takeover is thus
        // tried on a stored piece, a compressible one and a tiny last one.
        const std::string data = random_bytes(2 * kDeflatePiece, 31) + json.substr(0, 2 * kDeflatePiece) + "end";
        std::vector<ZipEntry> entries(1);
        entries[0].name = "late.json";
        entries[0].path = (root() / "late.json").string();
        entries[0].size = data.size();
        write_file(entries[0].path, data);
        std::vector<DeflateJob> jobs;
        plan_pieces(entries, jobs);
        QCOMPARE(jobs.size(), std::size_t(5));

        // Packs error, level, CRC and bytes of the pieces into one string, so a single comparison
        // covers everything the writer would use.
        auto run = [&](std::size_t& taken_over) {
            DeflatePipeline pipeline(entries, jobs, 3);
            std::string all;
            for (std::size_t j = 0; j < jobs.size(); ++j) {
                const DeflatedPiece& p = pipeline.wait(j);
                all += p.error + "|" + std::to_string(p.level) + "|" + std::to_string(p.crc) + "|";
                all += piece_bytes(p);
                pipeline.release(j);
            }
            taken_over = pipeline.pieces_taken_over();
            return all;
        };
        // normal_taken is not checked: on a busy machine a piece may be late without any help.
        std::size_t normal_taken = 0, late_taken = 0;
        const std::string normal = run(normal_taken);
        // The switch is static and so acts on the pipeline that run creates next.
        DeflatePipeline::slow_down_for_tests(std::size_t(slow), 1000);
        const std::string late = run(late_taken);
        // SIZE_MAX matches no job. The reset comes before the checks because a failing one
        // returns, and later pipelines would stay slowed.
        DeflatePipeline::slow_down_for_tests(SIZE_MAX, 0);
        QVERIFY(late == normal);
        QVERIFY(late_taken >= 1);
    }

    void level_by_type_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("level");
        QTest::newRow("mp4") << "D:/素材/a.mp4" << 1;
        QTest::newRow("upper case") << "clip.MOV" << 1;
        QTest::newRow("jpeg") << "x/y/photo.jpeg" << 1;
        QTest::newRow("zip") << "old.zip" << 1;
        QTest::newRow("wav compresses") << "voice.wav" << Z_DEFAULT_COMPRESSION;
        QTest::newRow("json") << "draft_content.json" << Z_DEFAULT_COMPRESSION;
        QTest::newRow("no extension") << "README" << Z_DEFAULT_COMPRESSION;
        // Only the last path component counts: the dot belongs to the folder, and readme has no
        // extension.
        QTest::newRow("dot in folder only") << "a.mp4/readme" << Z_DEFAULT_COMPRESSION;
    }
    void level_by_type()
    {
        QFETCH(QString, name);
        QFETCH(int, level);
        QCOMPARE(clip::transfer::zip_level_for(name.toStdString()), level);
    }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp file has no header
// for moc to read.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
