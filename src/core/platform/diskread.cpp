/*
 * Joins a platform's reads from the disk with a hook that may alter the result. open() copies the
 * hook under the mutex, so read_at() calls it without a lock, and a newly set hook reaches only
 * files opened afterwards.
 */
#include "core/platform/diskread.h"

#include <mutex>

namespace clip::platform {

namespace {

// Made on first use: a test program sets its hook before main.
std::mutex& hook_mutex()
{
    static std::mutex m;
    return m;
}
ReadBackHook& given_hook()
{
    static ReadBackHook h;
    return h;
}

}  // namespace

struct DiskFile::State {
    // The type is incomplete here, so the deleter is a function; it is not called for nullptr.
    std::unique_ptr<DiskFileState, void (*)(DiskFileState*)> file{nullptr, end_disk_file};
    ReadBackHook hook;
};

DiskFile::DiskFile() : state_(std::make_unique<State>()) {}
DiskFile::~DiskFile() = default;

bool DiskFile::open(const std::string& path, std::error_code& ec)
{
    path_ = path;
    size_ = 0;
    state_->file.reset(open_from_disk(path, size_, ec));
    {
        std::lock_guard lock(hook_mutex());
        state_->hook = given_hook();
    }
    return state_->file != nullptr;
}

std::size_t DiskFile::read_at(char* buf, std::size_t size, std::uint64_t offset, std::error_code& ec)
{
    if (!state_->file) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return 0;
    }
    const std::size_t n = read_from_disk(*state_->file, buf, size, offset, ec);
    // Runs on the caller's own buffer, so its changes are what the caller gets.
    if (n && state_->hook) state_->hook(path_, offset, buf, n);
    return n;
}

void set_read_back_hook(ReadBackHook hook)
{
    std::lock_guard lock(hook_mutex());
    given_hook() = std::move(hook);
}

}  // namespace clip::platform
