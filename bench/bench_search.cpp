// The automatic search over a large generated tree.
//   bench_search make TREE [TOP]  builds TREE once: TOP top folders (default 60) of 5,111
//                            folders each (60: about 306,000; 196: about 1,000,000), a few matching;
//                            nearly every folder is a leaf
//   bench_search chains TREE  builds TREE once: about 300,000 folders in chains ten deep, each
//                            chain folder holding one file, so only 10% of the folders are leaves
//   bench_search run TREE    one auto_search over TREE on a worker thread while the
//                            main thread runs an event loop: prints the search time,
//                            the number of status texts and the longest stall of a 1 ms timer
#include "host/disksearch.h"
#include "host/pathmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kMid = 70, kLeaf = 72;  // each top folder: 1 + 70 + 5,040 folders
int kTop = 60;

const char* const kMatching[] = {
    "f012/f034/MontaviPro Drafts",
    "f040/AppData/MontaviPro/User Data/Cache",
    "f005/MontaviPro/Apps/5.9.0.11632/Resources",
    "f059/f069/com.quintamo.draft",
};

std::string name(const char* prefix, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%03d", prefix, i);
    return buf;
}

void must_mkdir(const std::string& p)
{
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(p.c_str());
        std::exit(1);
    }
}

int make_tree(const fs::path& tree)
{
    const fs::path done = tree / ".complete";
    if (fs::exists(done)) return 0;
    std::fprintf(stderr, "building %s ...\n", tree.c_str());
    fs::create_directories(tree);
    // One thread per group of top folders; mkdir dominates.
    std::vector<std::thread> workers;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < n; ++w) {
        workers.emplace_back([&, w] {
            for (int a = int(w); a < kTop; a += int(n)) {
                const std::string top = (tree / name("f", a)).string();
                must_mkdir(top);
                for (int b = 0; b < kMid; ++b) {
                    const std::string mid = top + "/" + name("f", b);
                    must_mkdir(mid);
                    for (int f = 0; f < 4; ++f) std::ofstream(mid + "/" + name("file", f) + ".txt") << "x";
                    for (int c = 0; c < kLeaf; ++c) must_mkdir(mid + "/" + name("leaf", c));
                }
            }
        });
    }
    for (auto& t : workers) t.join();
    for (const char* m : kMatching) fs::create_directories(tree / m);
    std::ofstream(done) << "ok\n";
    return 0;
}

// 60 top folders of 500 chains, each chain ten folders deep with a file in
// every folder but its last.
int make_chains(const fs::path& tree)
{
    constexpr int kChains = 500, kDepth = 10;
    const fs::path done = tree / ".complete";
    if (fs::exists(done)) return 0;
    std::fprintf(stderr, "building %s ...\n", tree.c_str());
    fs::create_directories(tree);
    std::vector<std::thread> workers;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < n; ++w) {
        workers.emplace_back([&, w] {
            for (int a = int(w); a < kTop; a += int(n)) {
                const std::string top = (tree / name("f", a)).string();
                must_mkdir(top);
                for (int c = 0; c < kChains; ++c) {
                    std::string dir = top + "/" + name("chain", c);
                    for (int d = 0; d < kDepth; ++d) {
                        must_mkdir(dir);
                        if (d + 1 < kDepth) std::ofstream(dir + "/notes.txt") << "x";
                        dir += '/';
                        dir += name("d", d);
                    }
                }
            }
        });
    }
    for (auto& t : workers) t.join();
    for (const char* m : kMatching) fs::create_directories(tree / m);
    std::ofstream(done) << "ok\n";
    return 0;
}

int run_search(int argc, char** argv, const std::string& tree)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    clip::PathManager store(work.path().toStdString(), work.path().toStdString());

    QString last;
    int texts = 0;
    qint64 longest_gap_ns = 0;
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap_ns = std::max(longest_gap_ns, since_tick.nsecsElapsed());
        since_tick.restart();
    });

    double seconds = 0;
    std::thread search;
    QTimer::singleShot(0, &app, [&] {
        since_tick.start();
        ticker.start();
        search = std::thread([&] {
            const auto t0 = std::chrono::steady_clock::now();
            clip::auto_search(store, {tree}, [&app, &last, &texts](const std::string& text) {
                QMetaObject::invokeMethod(&app, [&last, &texts, t = QString::fromStdString(text)] {
                    last = t;
                    ++texts;
                }, Qt::QueuedConnection);
            });
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
    });
    app.exec();
    search.join();

    const bool found = store.list(0).size() == 2 && store.list(1).size() == 1 && store.list(2).size() == 1;
    std::printf("search_s %.3f stall_ms %.2f texts %d found %s last %s\n", seconds, double(longest_gap_ns) / 1e6,
                texts, found ? "yes" : "NO", last.toStdString().c_str());
    return found && last == QStringLiteral("自动查找完毕") ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s make|chains|run TREE\n", argv[0]);
        return 1;
    }
    const std::string mode = argv[1], tree = argv[2];
    if (mode == "make") {
        if (argc > 3) kTop = std::max(60, std::atoi(argv[3]));  // the matching folders lie below f059
        return make_tree(tree);
    }
    if (mode == "chains") return make_chains(tree);
    if (mode == "run") return run_search(argc, argv, tree);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
}
