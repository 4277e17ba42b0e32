// Long path lists.
//   bench_history history N WORK   a history of N folders in WORK/config.ini, loaded, then N
//                                  folders put in front (half of them already in it) and saved:
//                                  prints the seconds of each step
//   bench_history finds N TREE     builds TREE once with N Draft roots (N/1000 top folders of
//                                  1,000), then one automatic search over it: prints its seconds
#include "host/disksearch.h"
#include "host/pathmanager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// The clock is steady, so a change of the system time during a run cannot distort the result.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void must_mkdir(const std::string& p)
{
    // A folder that already exists is accepted, so an interrupted build can be run again over its
    // leftovers. Any other failure ends the whole process, even from a worker thread.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(p.c_str());
        std::exit(1);
    }
}

int history(std::size_t n, const fs::path& work)
{
    // Whatever WORK held before is deleted, so pass a folder kept for this benchmark.
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> old;
    old.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string path = "/media/disk/history/";
        path.append(std::to_string(i));
        path.append("/MontaviPro Drafts");
        old.push_back(std::move(path));
    }
    {
        // This scope ends the writing store before the timed one is constructed on the same
        // folder.
        clip::PathManager p(work, "/desk");
        p.set_list(0, old);
        p.set_list(1, {"/c"});
        p.set_list(2, {"/r"});
        p.write_path();
    }
    auto t0 = Clock::now();
    clip::PathManager p(work, "/desk");
    const double load = since(t0);
    t0 = Clock::now();
    std::string found;
    for (std::size_t i = 0; i < n; ++i) {
        // Even steps push a path the list already holds, odd steps a new one, so both cases are
        // timed in equal shares.
        if (i % 2 == 0) {
            p.push_front_unique(0, old[i]);
            continue;
        }
        found.assign("/media/disk/found/");
        found.append(std::to_string(i));
        found.append("/MontaviPro Drafts");
        p.push_front_unique(0, found);
    }
    const double push = since(t0);
    t0 = Clock::now();
    p.write_path();
    const double save = since(t0);
    const std::size_t size = p.list(0).size();
    std::printf("history %zu: load %.3f s, %zu pushes %.3f s, save %.3f s, %zu entries, steps %llu\n", n, load, n,
                push, save, size, static_cast<unsigned long long>(p.list_steps(0)));
    // Only the odd steps add an entry: for N = 1001 that is 500 pushes, so 1501 entries are
    // expected. Any other count exits with 2.
    return size == n + n / 2 ? 0 : 2;
}

int finds(std::size_t n, const fs::path& tree)
{
    // The marker is written after all workers have joined, so a partly built tree is never taken
    // for a finished one. It does not record N, so a different N needs its own TREE.
    const fs::path done = tree / ".complete";
    if (!fs::exists(done)) {
        std::fprintf(stderr, "building %s ...\n", tree.c_str());
        fs::create_directories(tree);
        // Rounds up: 2,500 roots need 3 top folders.
        const std::size_t tops = (n + 999) / 1000;
        std::vector<std::thread> workers;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned w = 0; w < threads; ++w)
            workers.emplace_back([&, w] {
                // Each worker strides by the thread count (of 4, worker 1 takes t1, t5, t9), so no
                // two share a top folder and no lock is needed.
                for (std::size_t t = w; t < tops; t += threads) {
                    const std::string top = tree.string() + "/t" + std::to_string(t);
                    must_mkdir(top);
                    // The second condition cuts the last top folder short: for N = 2,500, t2 stops
                    // after d499.
                    for (std::size_t d = 0; d < 1000 && t * 1000 + d < n; ++d) {
                        const std::string mid = top + "/d" + std::to_string(d);
                        must_mkdir(mid);
                        must_mkdir(mid + "/MontaviPro Drafts");
                    }
                }
            });
        for (auto& t : workers) t.join();
        std::ofstream(done) << "ok\n";
    }
    // For a TREE of /tmp/t the store lives in /tmp/t-work, outside the folders being searched.
    const fs::path work = tree.string() + "-work";
    fs::remove_all(work);
    fs::create_directories(work);
    clip::PathManager store(work, "/desk");
    clip::SearchFinds found;
    const auto t0 = Clock::now();
    clip::auto_search(store, {tree.string()}, {}, nullptr, &found);
    const double s = since(t0);
    std::printf("search finding %zu: %.3f s, list steps %llu\n", found[0].size(), s,
                static_cast<unsigned long long>(store.list_steps(0)));
    fs::remove_all(work);
    // Both the reported finds and the stored list must hold exactly N entries.
    return found[0].size() == n && store.list(0).size() == n ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s history|finds N DIR\n", argv[0]);
        return 1;
    }
    const std::string mode = argv[1];
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    if (mode == "history") return history(n, argv[3]);
    if (mode == "finds") return finds(n, argv[3]);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
}
