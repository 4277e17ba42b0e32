// Relinking a draft's missing clips against a large generated tree.
//   bench_relink make TREE DRAFT   builds TREE once (60 top folders of 5,111 folders each,
//                                  about 306,000) with 10 clips hidden in it, and a draft
//                                  DRAFT naming them at a folder that is gone
//   bench_relink search TREE DRAFT the search alone: the disk walk for the clips' names
//   bench_relink relink TREE DRAFT the whole relink (search, hashes, one-pass rewrite) on a
//                                  fresh copy of DRAFT
// Each prints its own time in seconds ("seconds S") and what it found.
#include "host/filesearch.h"
#include "core/paths.h"
#include "core/reporter.h"
#include "transfer/relink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 60, kMid = 70, kLeaf = 72;
constexpr int kClips = 10;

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

void write_bytes(const fs::path& file, std::size_t size, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = gen();
        std::memcpy(&data[i], &v, 8);
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

std::string clip_name(int i) { return "clip" + std::to_string(i) + ".mp4"; }

int make(const fs::path& tree, const fs::path& draft)
{
    if (!fs::exists(tree / ".complete")) {
        std::fprintf(stderr, "building %s ...\n", tree.c_str());
        fs::create_directories(tree);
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
        // Ten clips of 8 MiB deep down; clip1 and clip2 also as identical copies
        // elsewhere, clip3 beside a file of its size with other content.
        for (int i = 0; i < kClips; ++i) {
            const fs::path at = tree / name("f", i * 6) / name("f", i * 7) / name("leaf", i * 7) / clip_name(i);
            write_bytes(at, 8u << 20, unsigned(i));
            if (i == 1 || i == 2) fs::copy_file(at, tree / name("f", 59) / name("f", i) / name("leaf", 1) / clip_name(i));
        }
        write_bytes(tree / name("f", 33) / name("f", 3) / name("leaf", 3) / clip_name(3), 8u << 20, 99);
        std::ofstream(tree / ".complete") << "ok\n";
    }
    // The draft: a content file of a few MB naming each clip many times.
    fs::create_directories(draft);
    std::string value, videos;
    for (int i = 0; i < kClips; ++i) {
        const std::string p = "D:/Shoot/gone/" + clip_name(i);
        value += std::string(i ? "," : "") + R"({"file_Path":")" + p + R"("})";
    }
    for (int k = 0; k < 40000; ++k)
        videos += std::string(k ? "," : "") + R"({"id":")" + std::to_string(k) + R"(","path":"D:/Shoot/gone/)" +
                  clip_name(k % kClips) + R"(","duration":1234567})";
    std::ofstream(draft / "draft_meta_info.json") << R"({"draft_materials":[{"type":0,"value":[)" << value << "]}]}";
    std::ofstream(draft / "draft_content.json") << R"({"materials":{"videos":[)" << videos << "]}}";
    std::ofstream(draft / "draft_agency_config.json") << "{}";
    return 0;
}

struct Quiet : clip::Reporter {
    void status(const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void information(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    clip::ConflictReply ask_conflict(clip::ConflictKind, const std::string&, const std::string&) override { return {}; }
    void open_folder(const std::string&) override {}
};

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int search(const fs::path& tree)
{
    clip::FileSearchOptions o;
    o.roots = {tree.string()};
    for (int i = 0; i < kClips; ++i) o.names.insert(clip_name(i));
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = clip::find_files(o);
    std::printf("seconds %.3f folders %llu files %zu\n", since(t0), static_cast<unsigned long long>(r.folders), r.files.size());
    return r.files.size() == kClips + 3 ? 0 : 2;
}

int relink(const fs::path& tree, const fs::path& draft)
{
    // A fresh copy each time: a relinked draft has nothing left to find.
    const fs::path work = draft.parent_path() / (draft.filename().string() + "-run");
    fs::remove_all(work);
    fs::copy(draft, work);
    Quiet quiet;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = clip::transfer::relink_draft({work.string(), {tree.string()}, false}, quiet);
    const double s = since(t0);
    std::printf("seconds %.3f folders %llu %s\n", s, static_cast<unsigned long long>(r.folders),
                clip::transfer::relink_summary(r).c_str());
    fs::remove_all(work);
    return r.linked.size() == kClips - 1 && r.ambiguous.size() == 1 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s make|search|relink TREE DRAFT\n", argv[0]);
        return 1;
    }
    const std::string mode = argv[1];
    const fs::path tree = argv[2], draft = argv[3];
    if (mode == "make") return make(tree, draft);
    if (mode == "search") return search(tree);
    if (mode == "relink") return relink(tree, draft);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
}
