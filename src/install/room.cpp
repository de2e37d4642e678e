#include "install/room.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint64_t DefaultClusterBytes = 4096;

std::uint64_t clusterOf(VolumeShape shape) noexcept {
  return shape.clusterBytes != 0 ? shape.clusterBytes : DefaultClusterBytes;
}

std::int64_t wholeClusters(std::uint64_t bytes, std::uint64_t cluster) noexcept {
  return static_cast<std::int64_t>((bytes / cluster + (bytes % cluster != 0)) * cluster);
}

bool sameLetters(std::wstring_view a, std::wstring_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
    return upper(x) == upper(y);
  });
}

} // namespace

VolumeShape volumeShapeOf(std::wstring_view fileSystem, std::uint64_t clusterBytes) noexcept {
  constexpr std::array<std::wstring_view, 4> withoutRecords{L"FAT", L"FAT32", L"exFAT", L"vfat"};
  const bool noRecord =
      std::any_of(withoutRecords.begin(), withoutRecords.end(),
                  [&](std::wstring_view name) { return sameLetters(name, fileSystem); });
  const std::uint64_t cluster = clusterBytes != 0 ? clusterBytes : DefaultClusterBytes;
  return {cluster, noRecord ? 0 : cluster};
}

std::uint64_t spaceNeeded(std::span<const FileRoom> files, VolumeShape shape) noexcept {
  if (files.empty())
    return 0;
  const std::uint64_t cluster = clusterOf(shape);
  const auto record = static_cast<std::int64_t>(shape.recordBytes);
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

std::uint64_t spaceNeededBeside(std::span<const FileRoom> files, VolumeShape shape) noexcept {
  if (files.empty())
    return 0;
  const std::uint64_t cluster = clusterOf(shape);
  std::uint64_t sum = 0;
  for (const FileRoom& file : files)
    sum += static_cast<std::uint64_t>(wholeClusters(file.size, cluster)) + shape.recordBytes;
  return SpaceMarginBytes + sum;
}

RoomVerdict chooseWriteMode(std::span<const FileRoom> files, VolumeShape shape,
                            std::uint64_t available, bool canStage) noexcept {
  const std::uint64_t beside = spaceNeededBeside(files, shape);
  if (canStage && available >= beside)
    return {WriteMode::AllBeforeSwitch, beside};
  const std::uint64_t inOrder = spaceNeeded(files, shape);
  if (available >= inOrder)
    return {WriteMode::InPackageOrder, inOrder};
  return {WriteMode::NoRoom, inOrder};
}
