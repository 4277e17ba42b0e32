#pragma once
// The most one write(2) asks for, on Linux.
#include <cstddef>

namespace clip::platform {

// A write of 2 MiB or more lets the kernel fill the page cache with huge
// folios. On a VM whose balloon reports free pages to its host, zeroing them
// after an idle pause took most of the kernel time: a 1 GB archive written in
// 4 MiB pieces took twice the time of one in 1 MiB pieces, varying from run
// to run. Elsewhere the smaller piece costs nothing measurable (a thousand
// calls per GB).
inline constexpr std::size_t kWritePiece = std::size_t(1) << 20;

}  // namespace clip::platform
