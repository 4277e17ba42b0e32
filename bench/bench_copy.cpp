// Copies one folder with the copy engine: bench_copy SOURCE DESTINATION.
// Prints the seconds the copy took.
#include "core/shellcopy.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

// Answers every callback without a dialog, so the copy runs unattended and no user's thinking time
// lands in the measured seconds.
struct QuietReporter : clip::Reporter {
    void status(const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void information(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    clip::ConflictReply ask_conflict(clip::ConflictKind, const std::string&, const std::string&) override
    {
        return {clip::ConflictAnswer::Replace, true};
    }
    bool progress(const clip::CopyProgress& p) override
    {
        ++calls;
        // Overwritten, not summed: after the copy it holds the figure from the latest report, or 0
        // if none came.
        last = p.bytes_done;
        return true;
    }
    void open_folder(const std::string&) override {}
    int calls = 0;
    std::uint64_t last = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    QuietReporter r;
    // A steady clock never jumps when the system time is adjusted, so the difference stays a true
    // duration.
    auto t0 = std::chrono::steady_clock::now();
    try {
        // A false result and a ShellCopyError both end with exit code 1 and no timing line; wrong
        // usage gives 2.
        if (!clip::win32_shell_copy(argv[1], argv[2], r)) {
            std::fprintf(stderr, "copy cancelled\n");
            return 1;
        }
    } catch (const clip::ShellCopyError& e) {
        std::fprintf(stderr, "%s: %s\n", e.what(), e.detail().c_str());
        return 1;
    }
    // Taken before printing, so console output is not measured.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f s, %llu bytes, %d progress reports\n", s, static_cast<unsigned long long>(r.last), r.calls);
    return 0;
}
