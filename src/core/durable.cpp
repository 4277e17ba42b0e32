#include "core/durable.h"

#include "core/platform.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace clip {

void flush_to_disk(const std::string& path, Reporter& reporter, const std::string& shown)
{
    const std::string& named = shown.empty() ? path : shown;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
    // The flush is one call that cannot report; it runs beside this thread,
    // which tells the user what it waits for.
    std::thread flusher([&] {
        try {
            platform::make_durable(path);
        } catch (const FileError& e) {
            failure = std::make_exception_ptr(FileError(named, e.cause()));
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over to the caller.
            failure = std::current_exception();
        }
        std::lock_guard l(m);
        done = true;
        cv.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr report_failure;
    bool reported = false;
    {
        std::unique_lock l(m);
        while (!cv.wait_for(l, std::chrono::milliseconds(100), [&] { return done; })) {
            // A reporter that threw is not called again, but the wait goes on: the flusher uses
            // this function's locals and must be joined first.
            if (report_failure) continue;
            // Unlocked while reporting, so that a slow reporter does not keep the flusher from
            // setting `done`.
            l.unlock();
            CopyProgress p;
            p.step = ProgressStep::Flush;
            p.current = named;
            p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            reported = true;
            try {
                reporter.progress(p);  // no cancel: the data must reach the disk all the same
            } catch (...) {
                report_failure = std::current_exception();
            }
            l.lock();
        }
    }
    flusher.join();
    // A failed flush outranks a reporter's exception and gets no finishing report.
    if (failure) std::rethrow_exception(failure);
    if (reported && !report_failure) {
        // Done: a window or bar that shows the wait can go.
        CopyProgress p;
        p.step = ProgressStep::Flush;
        p.current = named;
        p.bytes_done = p.bytes_total = 1;
        p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reporter.progress(p);
    }
    if (report_failure) std::rethrow_exception(report_failure);
}

std::string holding_folder(const std::string& path)
{
    const auto cut = path.find_last_of(platform::kSeparator == '/' ? "/" : "/\\");
    if (cut == std::string::npos) return ".";
    // "/a" is held by "/"; cutting at 0 would give an empty path.
    if (cut == 0) return path.substr(0, 1);
    // The separator stays, because "D:" alone means the current folder on that drive.
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);  // "D:\\"
    return path.substr(0, cut);
}

bool publish(const std::string& from, const std::string& to, std::error_code& ec)
{
    if (!platform::rename_no_replace(from, to, ec)) return false;
    try {
        platform::flush_folder(holding_folder(to));
    } catch (const FileError&) {
        // The name is not on the disk: it goes back, so that the failure
        // leaves nothing published (a draft whose media the caller takes back).
        std::error_code back;
        platform::rename_no_replace(to, from, back);
        throw;
    }
    return true;
}

}  // namespace clip
