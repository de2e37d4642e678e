// The switch's file operations on Windows: each old file moved aside into a
// hidden folder of the install folder, each new one renamed from its ".new"
// onto the name, both through handles kept open from the write (or the move)
// to the end, so that nothing else can slip in between; and the way back.
#pragma once

#include "common/unique_handles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file of the package to put in place: its final path, its bytes, and
// whether a file was there when the checks before the first write ran.
struct FileToWrite {
  std::wstring path;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  bool replaces = true;
};

// The hidden folder in the install folder where the old versions of the
// files wait for the end of the switch. A file there that could not be
// deleted (a program still ran from it) goes with the next run's start, or
// with the uninstaller's removal of the folder.
inline constexpr std::wstring_view AsideFolderName = L".k-nolva-replaced";

// Deletes what an earlier run left in the aside folder of `installDir`, and
// the folder once empty. Best effort: a file still held stays.
void removeLeftoversAside(const std::wstring& installDir);

// The switch of `files` (in package order) with their staged ".new" files,
// as switch_loop.h asks it. The steps of different files may run on
// different threads at once.
class FileSwitch {
public:
  FileSwitch(const std::vector<FileToWrite>& files, const std::wstring& installDir);
  ~FileSwitch();
  FileSwitch(const FileSwitch&) = delete;
  FileSwitch& operator=(const FileSwitch&) = delete;

  // File i's ".new", written whole and flushed, open with DELETE.
  void setStaged(std::size_t i, UniqueFile fresh) { fresh_[i] = std::move(fresh); }
  [[nodiscard]] bool staged(std::size_t i) const { return fresh_[i].valid(); }
  // Flushes file i's staged ".new" to the disk; false with the thread's
  // last error set when that fails. Safe on several threads at once, each
  // with files of its own.
  [[nodiscard]] bool flushStaged(std::size_t i) const { return FlushFileBuffers(fresh_[i].get()); }

  [[nodiscard]] bool replaces(std::size_t i) const { return files_[i].replaces; }
  [[nodiscard]] std::uint32_t moveAside(std::size_t i);
  [[nodiscard]] std::uint32_t putInPlace(std::size_t i);
  [[nodiscard]] std::uint32_t unplace(std::size_t i);
  [[nodiscard]] std::uint32_t moveBack(std::size_t i);
  void switched() {}
  void dropAside(std::size_t i);
  void takeBack(std::size_t i);
  void pause(std::uint32_t milliseconds);

private:
  const std::vector<FileToWrite>& files_;
  std::vector<UniqueFile> fresh_; // the ".new" files, then the new files in place
  std::vector<UniqueFile> old_;   // the old versions moved aside
  std::uint32_t moveIntoAside(HANDLE file, unsigned n);

  std::wstring aside_;                     // the aside folder's path
  std::atomic<unsigned> nextAsideName_{0}; // names taken there so far
};
