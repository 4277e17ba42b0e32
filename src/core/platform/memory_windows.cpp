/*
 * Empty bodies, so that callers need no platform test of their own.
 */
#include "core/platform/memory.h"

namespace clip::platform {

void advise_huge_pages(const void*, std::size_t) {}

void release_pages(const void*, std::size_t) {}

}  // namespace clip::platform
