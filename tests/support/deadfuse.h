#pragma once
// A small FUSE file system served by a thread of the test, one of whose
// folders never answers being opened, as a network mount whose server is
// gone: the request is taken and never replied to, so the caller is held in
// the system. Linux only; elsewhere, or without /dev/fuse or the right to
// mount, ok() is false and why() says so.
//
// The tree: good/MontaviPro Drafts, and stuck/ (held when opened); and
// silent, not listed, whose very lookup is held.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testutil {

class DeadFuse {
public:
    explicit DeadFuse(const std::string& mount_point);
    // Ends the connection (every call held returns with an error), then unmounts.
    ~DeadFuse();
    DeadFuse(const DeadFuse&) = delete;
    DeadFuse& operator=(const DeadFuse&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    // Waits until at least `n` requests are held (false if it never comes).
    bool wait_held(int n);

private:
    void serve();
    void reply(unsigned long long unique, int error, const void* body, std::size_t size);

    std::string mount_point_;
    bool ok_ = false;
    bool mounted_ = false;
    std::string why_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex m_;
    std::condition_variable cv_;
    int held_ = 0;
    std::thread thread_;
};

}  // namespace testutil
