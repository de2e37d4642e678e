// The room an install needs, case by case: a first install needs every file
// of the package, an update what its writes occupy at their fullest in
// package order, and both the margin on top.
#include "install/room.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint64_t KiB = 1ull << 10;
constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t Margin = 16 * MiB; // the room kept free, as documented
constexpr std::uint64_t Cluster = 4096;    // and one per file for its record

// Files new to the folder, of these sizes.
std::vector<FileRoom> added(std::initializer_list<std::uint64_t> sizes) {
  std::vector<FileRoom> files;
  for (const std::uint64_t size : sizes)
    files.push_back({size, 0});
  return files;
}

// `count` files of `size` bytes, each over an old one of `old` bytes.
std::vector<FileRoom> replacing(std::size_t count, std::uint64_t size, std::uint64_t old) {
  return std::vector<FileRoom>(count, FileRoom{size, old});
}

std::vector<FileRoom> operator+(std::vector<FileRoom> a, const std::vector<FileRoom>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RoomCase {
  const char* what;
  std::vector<FileRoom> files;
  std::uint64_t cluster, needed;
};

TEST(Room, AFirstInstallNeedsEveryFileInWholeClustersAndTheMargin) {
  const RoomCase cases[] = {
      {"an empty file takes its record", added({0}), 4096, Margin + 4096},
      {"one byte takes a whole cluster", added({1}), 4096, Margin + 2 * 4096},
      {"a file of exactly one cluster", added({4096}), 4096, Margin + 2 * 4096},
      {"one byte over a cluster", added({4097}), 4096, Margin + 3 * 4096},
      {"large clusters", added({1, 1}), 65536, Margin + 4 * 65536},
      {"an unknown cluster is taken as 4096", added({1}), 0, Margin + 2 * 4096},
      {"a 5 GiB file", added({5ull << 30}), 4096, Margin + (5ull << 30) + 4096},
      {"sizes add up", added({100, 5000, 9000}), 4096, Margin + (1 + 2 + 3) * 4096 + 3 * 4096},
      {"150 files of 1 MiB", replacing(150, MiB, 0), 4096, Margin + 150 * (MiB + Cluster)},
  };
  for (const RoomCase& c : cases)
    EXPECT_EQ(spaceNeeded(c.files, volumeShapeOf(L"NTFS", c.cluster)), c.needed) << c.what;
}

TEST(Room, AnUpdateNeedsTheMostItsWritesOccupyInPackageOrder) {
  const RoomCase cases[] = {
      // Each ".new" is written beside its old file, which its rename frees.
      {"same sizes: one file at a time", replacing(150, MiB, MiB), 4096,
       Margin + 150 * Cluster + MiB},
      {"same sizes, large clusters", replacing(3, 1, 1), 65536, Margin + 3 * 65536 + 65536},
      {"growing: every file's growth adds up, the last one whole", replacing(10, 2 * MiB, MiB),
       4096, Margin + 9 * (MiB + Cluster) + 2 * MiB + Cluster},
      {"shrinking: the first file at its fullest", replacing(10, MiB, 2 * MiB), 4096,
       Margin + MiB + Cluster},
      {"what a shrinking file frees, a later larger one uses",
       std::vector<FileRoom>{{MiB, 9 * MiB}, {8 * MiB, 0}}, 4096, Margin + MiB + Cluster},
      {"a large file added last, after same-size files",
       replacing(20, MiB, MiB) + added({100 * MiB}), 4096,
       Margin + 20 * Cluster + 100 * MiB + Cluster},
      // Its growth stays on the disk while the files after it are written.
      {"a file replaced by a larger one in the middle",
       replacing(5, MiB, MiB) + replacing(1, 50 * MiB, MiB) + replacing(5, MiB, MiB), 4096,
       Margin + 50 * MiB + 11 * Cluster},
      {"the old file's bytes in whole clusters", replacing(1, 4 * KiB, 1), 4096,
       Margin + 4 * KiB + Cluster},
      {"an empty file over an empty one takes its record", replacing(2, 0, 0), 4096,
       Margin + 2 * Cluster},
  };
  for (const RoomCase& c : cases)
    EXPECT_EQ(spaceNeeded(c.files, volumeShapeOf(L"NTFS", c.cluster)), c.needed) << c.what;
}

// A package without files writes nothing: even a full disk takes it.
TEST(Room, AnEmptyPackageNeedsNoRoom) {
  EXPECT_EQ(spaceNeeded({}, volumeShapeOf(L"NTFS", 4096)), 0u);
  EXPECT_EQ(spaceNeeded({}, {}), 0u);
  EXPECT_EQ(spaceNeededBeside({}, volumeShapeOf(L"NTFS", 4096)), 0u);
  EXPECT_EQ(chooseWriteMode({}, {}, 0, true).mode, WriteMode::AllBeforeSwitch);
}

// FAT and exFAT keep a file's name in its folder, not in a cluster of its
// own: 5,000 small files on 128 KiB clusters would otherwise be asked 625
// MiB too many.
TEST(Room, WhatAFileSystemSpendsOnAFilesRecord) {
  const struct {
    const wchar_t* fileSystem;
    std::uint64_t cluster, record;
  } cases[] = {
      {L"NTFS", 4096, 4096}, {L"ReFS", 65536, 65536},   {L"", 4096, 4096}, {L"FAT32", 32768, 0},
      {L"exFAT", 131072, 0}, {L"EXFAT", 131072, 0},     {L"FAT", 2048, 0}, {L"vfat", 4096, 0},
      {L"NTFS", 0, 4096},    {L"exFATish", 4096, 4096},
  };
  for (const auto& c : cases) {
    const VolumeShape shape = volumeShapeOf(c.fileSystem, c.cluster);
    EXPECT_EQ(shape.recordBytes, c.record) << static_cast<int>(c.fileSystem[0]) << " " << c.cluster;
  }
  const std::vector<FileRoom> files(5000, FileRoom{1000, 1000});
  const std::uint64_t onExFat = spaceNeededBeside(files, volumeShapeOf(L"exFAT", 128 * KiB));
  EXPECT_EQ(onExFat, Margin + 5000 * 128 * KiB);
}

// Every new file beside the old ones when the room allows it, else package
// order, else neither; and never beside when two files share a name.
TEST(Room, TheWayOfWritingTheRoomAllows) {
  const VolumeShape ntfs = volumeShapeOf(L"NTFS", 4096);
  const std::vector<FileRoom> update = replacing(10, MiB, MiB); // 10 files of 1 MiB over 1 MiB
  const std::uint64_t beside = Margin + 10 * (MiB + Cluster);
  const std::uint64_t inOrder = Margin + 10 * Cluster + MiB;
  const std::vector<FileRoom> first = added({MiB, MiB});
  const std::uint64_t whole = Margin + 2 * (MiB + Cluster);
  const struct {
    const char* what;
    std::vector<FileRoom> files;
    std::uint64_t available;
    bool canStage;
    WriteMode mode;
    std::uint64_t needed;
  } cases[] = {
      {"room for both", update, beside, true, WriteMode::AllBeforeSwitch, beside},
      {"a byte short of both", update, beside - 1, true, WriteMode::InPackageOrder, inOrder},
      {"only in package order", update, inOrder, true, WriteMode::InPackageOrder, inOrder},
      {"a byte short of package order", update, inOrder - 1, true, WriteMode::NoRoom, inOrder},
      {"no room at all", update, 0, true, WriteMode::NoRoom, inOrder},
      {"names shared: package order", update, beside, false, WriteMode::InPackageOrder, inOrder},
      {"a first install needs the same either way", first, whole, true, WriteMode::AllBeforeSwitch,
       whole},
      {"a first install a byte short", first, whole - 1, true, WriteMode::NoRoom, whole},
  };
  for (const auto& c : cases) {
    const RoomVerdict verdict = chooseWriteMode(c.files, ntfs, c.available, c.canStage);
    EXPECT_EQ(verdict.mode, c.mode) << c.what;
    EXPECT_EQ(verdict.needed, c.needed) << c.what;
  }
}

} // namespace
