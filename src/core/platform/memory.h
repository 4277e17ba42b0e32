#pragma once
// Hints to the system about large buffers: on these machines a freshly
// touched page costs more than the work done in it. memory_posix.cpp on
// Linux; on Windows (memory_windows.cpp) they do nothing.
#include <cstddef>

namespace clip::platform {

// Asks the kernel to back a buffer of 4 MiB or more with huge pages (a hint only).
void advise_huge_pages(const void* data, std::size_t size);
// Gives the whole pages within [data, data + size) back to the system; the
// next write to them finds fresh zeroed pages.
void release_pages(const void* data, std::size_t size);

}  // namespace clip::platform
