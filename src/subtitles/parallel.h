#pragma once
// Runs work over [0, n) in blocks on the cores it may use; the calling thread takes part.
// The first exception thrown by any block is rethrown after all threads end.
#include "core/platform.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace clip::subtitles::detail {

// make_worker() is called once per thread and returns the function that
// handles one range [begin, end), so each thread can keep its own state.
template <class MakeWorker>
void parallel_blocks(std::size_t n, std::size_t block, MakeWorker make_worker)
{
    if (n == 0) return;
    const std::size_t blocks = (n + block - 1) / block;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_lock;

    const auto run = [&] {
        try {
            auto work = make_worker();
            for (;;) {
                const std::size_t b = next.fetch_add(1);
                if (b >= blocks || failed.load(std::memory_order_relaxed)) return;
                work(b * block, std::min(n, (b + 1) * block));
            }
        } catch (...) {
            std::lock_guard l(error_lock);
            if (!error) error = std::current_exception();
            failed = true;
        }
    };

    if (blocks == 1) {  // no threads, and no asking the system how many cores it has
        run();
        if (error) std::rethrow_exception(error);
        return;
    }
    const std::size_t cores = clip::platform::usable_cores();
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < std::min(cores, blocks); ++k) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads: the others share the work
        }
    }
    run();
    for (auto& t : helpers) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace clip::subtitles::detail
