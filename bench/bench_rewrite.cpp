// Rewrites one packaged draft in place, as the import does:
//   bench_rewrite <workdir holding config.ini> <draft folder> <media folder>
// Prints the seconds spent in rewrite_json.
#include "host/pathmanager.h"
#include "transfer/rewrite.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WORKDIR DRAFT MEDIA_DIR\n", argv[0]);
        return 2;
    }
    try {
        clip::PathManager store(argv[1]);
        auto t0 = std::chrono::steady_clock::now();
        clip::transfer::rewrite_json(store, argv[2], argv[3]);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("%.4f\n", std::chrono::duration<double>(t1 - t0).count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
