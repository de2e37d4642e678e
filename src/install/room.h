// The room an install needs on its volume, from the sizes alone, and the way
// of writing that room allows: every new file beside the old ones before
// any of them changes, or one file at a time in package order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Room left free after the install, on top of what it needs: enough for the
// file system's own records of folders and for k-nolva's first start (its
// settings, caches), so that an install never leaves the disk at zero.
inline constexpr std::uint64_t SpaceMarginBytes = 16ull << 20;

// One file of the package: its new size, and what the file it replaces
// frees once it is gone (its bytes on the disk; 0 when there is none, or
// when the old bytes stay under another name).
struct FileRoom {
  std::uint64_t size = 0;
  std::uint64_t replaced = 0;
};

// What the volume spends on a file: its bytes in whole clusters of
// `clusterBytes` (0: unknown, taken as 4096), and `recordBytes` more for its
// name and record.
struct VolumeShape {
  std::uint64_t clusterBytes = 0;
  std::uint64_t recordBytes = 0;
};

// The record a file system spends per file: NTFS (and any other it does not
// know) a cluster for its record; FAT and exFAT keep names in their folders'
// entries, which cost no cluster of a file's own.
[[nodiscard]] VolumeShape volumeShapeOf(std::wstring_view fileSystem,
                                        std::uint64_t clusterBytes) noexcept;

// The free bytes an install of `files` needs, written one at a time in
// package order: each ".new" written whole while the old file is still
// there, and only its switch frees the old one's clusters, which later files
// may then use. The most this ever occupies, plus SpaceMarginBytes. A first
// install therefore needs the whole package plus the margin; an update of
// files of the same sizes about its largest file plus the margin. A package
// without files writes nothing and needs nothing.
[[nodiscard]] std::uint64_t spaceNeeded(std::span<const FileRoom> files,
                                        VolumeShape shape) noexcept;

// The same when every new file is written before the first old one goes:
// all of them beside the old ones, plus SpaceMarginBytes.
[[nodiscard]] std::uint64_t spaceNeededBeside(std::span<const FileRoom> files,
                                              VolumeShape shape) noexcept;

// How the files go in. AllBeforeSwitch: every ".new" is written and flushed,
// then the switch puts them all in place, undone whole if it cannot finish.
// InPackageOrder: one file after another, each old file gone as its new one
// is in place. NoRoom: neither fits.
enum class WriteMode : std::uint8_t { AllBeforeSwitch, InPackageOrder, NoRoom };

struct RoomVerdict {
  WriteMode mode = WriteMode::AllBeforeSwitch;
  std::uint64_t needed = 0; // what the chosen mode needs; NoRoom: what package order would
};

// The way of writing that `available` free bytes allow: every file before
// the switch when they hold all the new files beside the old ones (and
// `canStage`: no two files of the package share a name or a ".new"), else
// package order when that fits, else none.
[[nodiscard]] RoomVerdict chooseWriteMode(std::span<const FileRoom> files, VolumeShape shape,
                                          std::uint64_t available, bool canStage) noexcept;
