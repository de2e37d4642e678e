#include "install/room.h"

#include <algorithm>

namespace {

constexpr std::uint64_t DefaultClusterBytes = 4096;

std::int64_t wholeClusters(std::uint64_t bytes, std::uint64_t cluster) noexcept {
  return static_cast<std::int64_t>((bytes / cluster + (bytes % cluster != 0)) * cluster);
}

} // namespace

std::uint64_t spaceNeeded(std::span<const FileRoom> files, std::uint64_t clusterBytes) noexcept {
  if (files.empty())
    return 0;
  const std::uint64_t cluster = clusterBytes != 0 ? clusterBytes : DefaultClusterBytes;
  const auto record = static_cast<std::int64_t>(cluster);
  // What the files before the current one have added to the disk so far (a
  // shrinking update frees room, so it may fall below zero), and the most
  // the writes have occupied at any moment. Sizes stay far below 2^62: the
  // package is in memory, the old files on the volume.
  std::int64_t added = 0, peak = 0;
  for (const FileRoom& file : files) {
    const std::int64_t written = wholeClusters(file.size, cluster) + record;
    peak = std::max(peak, added + written); // its ".new" beside the old file
    added += written - wholeClusters(file.replaced, cluster);
  }
  return SpaceMarginBytes + static_cast<std::uint64_t>(peak);
}
