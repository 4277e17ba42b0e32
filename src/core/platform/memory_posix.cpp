/*
 * Passes hints about a buffer to madvise after shrinking the range to the whole pages inside it;
 * if there are none, no call is made. The results are ignored, and outside Linux the functions do
 * nothing.
 */
#include "core/platform/memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace clip::platform {

namespace {

// [begin, end) shrunk to whole pages, nothing of the neighbours' (the
// allocator's own records lie next to a buffer).
bool whole_pages(const void* data, std::size_t size, std::uintptr_t& begin, std::uintptr_t& end)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, data at 5000 and size 10000, begin rounds up to 8192 and end goes from
    // 15000 down to 12288: one page.
    begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    return end > begin;
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t size)
{
#ifdef __linux__
    std::uintptr_t begin, end;
    if (data == nullptr || size < (std::size_t(4) << 20)) return;
    if (whole_pages(data, size, begin, end)) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void release_pages(const void* data, std::size_t size)
{
#ifdef __linux__
    std::uintptr_t begin, end;
    if (data != nullptr && whole_pages(data, size, begin, end))
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace clip::platform
