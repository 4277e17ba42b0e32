#pragma once
// The most one write(2) asks for, on Linux.
#include <cstddef>

namespace clip::platform {

// A write of 2 MiB or more lets the kernel fill the page cache with huge
// folios. On a VM whose balloon reports free pages to its host, those come
// from memory the host has taken back, and each costs a host fault: a 1 GB
// archive written in 4 MiB pieces took twice the kernel time, and varied
// from run to run, against 1 MiB pieces. Elsewhere the smaller piece costs
// nothing measurable (a thousand calls per GB).
inline constexpr std::size_t kWritePiece = std::size_t(1) << 20;

}  // namespace clip::platform
