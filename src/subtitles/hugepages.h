#pragma once
// Large buffers that are filled once: on these machines a freshly touched page
// costs more than the work done in it, so ask the kernel for huge pages.
#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace clip::subtitles::detail {

inline void advise_huge_pages(const void* data, std::size_t size)
{
#ifdef __linux__
    if (data == nullptr || size < (std::size_t(4) << 20)) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace clip::subtitles::detail
