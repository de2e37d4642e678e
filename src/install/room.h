// The room an install needs on its volume, from the sizes alone: what the
// writes occupy at their fullest, file by file in package order, beside
// what is there now.
#pragma once

#include <cstdint>
#include <span>

// Room left free after the install, on top of what it needs: enough for the
// file system's own records of folders and for k-nolva's first start (its
// settings, caches), so that an install never leaves the disk at zero.
inline constexpr std::uint64_t SpaceMarginBytes = 16ull << 20;

// One file of the package: its new size, and what the file it is renamed
// over frees then (its bytes on the disk; 0 when there is none, or when the
// old bytes stay under another name).
struct FileRoom {
  std::uint64_t size = 0;
  std::uint64_t replaced = 0;
};

// The free bytes an install of `files`, in package order, needs on a volume
// of `clusterBytes` clusters (0: unknown, taken as 4096). Each new file takes
// its size in whole clusters and one cluster more for its name and record;
// its ".new" is written whole while the old file is still there, and only
// its rename frees the old one's clusters, which later files may then use.
// The most this ever occupies, plus SpaceMarginBytes. A first install
// therefore needs the whole package plus the margin; an update of files of
// the same sizes about its largest file plus the margin. A package without
// files writes nothing and needs nothing.
[[nodiscard]] std::uint64_t spaceNeeded(std::span<const FileRoom> files,
                                        std::uint64_t clusterBytes) noexcept;
