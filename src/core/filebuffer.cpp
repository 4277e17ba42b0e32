#include "core/filebuffer.h"

#include "core/filereader.h"
#include "core/platform.h"
#include "core/platform/files.h"
#include "core/platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace clip {

namespace {

// Big files are read in parts on several threads: the kernel filling fresh
// memory, not the copy, is the slow part, and it runs in parallel. Returns the
// bytes read, all of `size` or 0 (then the caller reads on its own).
std::size_t parallel_read(int fd, char* buf, std::size_t size)
{
#ifdef __unix__
    constexpr std::size_t kBlock = std::size_t(8) << 20;
    if (size < 4 * kBlock) return 0;
    // Asked only now: the count is read from the system at every call.
    const unsigned threads = std::min(8u, platform::usable_cores());
    if (threads < 2) return 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t begin; !failed && (begin = next.fetch_add(kBlock)) < size;) {
            const std::size_t end = std::min(size, begin + kBlock);
            while (begin < end) {
                std::error_code ec;
                const std::size_t n = platform::read_some_at(fd, buf + begin, end - begin, begin, ec);
                if (n == 0) {  // an error, or the file got shorter
                    failed = true;
                    return;
                }
                begin += n;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failed || !platform::seek_to(fd, size)) return 0;
    return size;
#else
    (void)fd;
    (void)buf;
    (void)size;
    return 0;
#endif
}

}  // namespace

void FileBuffer::release_after(std::size_t size)
{
    shrink(size);
    if (data_) platform::release_pages(data_.get() + size_, capacity_ - size_);
}

std::error_code FileBuffer::read(const std::string& file, std::size_t padding)
{
    size_ = 0;
    FileReader in;
    if (const std::error_code ec = in.open(file)) return ec;
    const int fd = in.fd();

    // Sized by the file, with one byte more to see that it ended there; grown
    // only when it is longer than it said (it grows, or has no size: a pipe).
    // A buffer from an earlier file is used again when it is big enough: its
    // pages are already there.
    std::size_t capacity = in.stated_size();
    if (!data_ || capacity_ < capacity + 1 + padding) {
        data_.reset();
        capacity_ = 0;
        data_.reset(new (std::nothrow) char[capacity + 1 + padding]);
        if (!data_) return std::make_error_code(std::errc::not_enough_memory);
        capacity_ = capacity + 1 + padding;
        platform::advise_huge_pages(data_.get(), capacity);
    } else {
        capacity = capacity_ - 1 - padding;
    }
    std::size_t got = parallel_read(fd, data_.get(), in.stated_size());
    while (true) {
        if (got == capacity + 1) {
            const std::size_t bigger = capacity < 65536 ? 65536 : capacity * 2;
            std::unique_ptr<char[]> more(new (std::nothrow) char[bigger + 1 + padding]);
            if (!more) return std::make_error_code(std::errc::not_enough_memory);
            std::memcpy(more.get(), data_.get(), got);
            data_ = std::move(more);
            capacity = bigger;
            capacity_ = bigger + 1 + padding;
        }
        std::error_code ec;
        const std::size_t n = in.read(data_.get() + got, capacity + 1 - got, ec);
        if (ec) return ec;
        if (n == 0) break;
        got += n;
    }
    std::memset(data_.get() + got, 0, padding);
    size_ = got;
    return {};
}

}  // namespace clip
