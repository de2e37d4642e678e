#include "install/staged_writes.h"

#include "common/test_hooks.h"
#include "install/file_writer.h"
#include "install/on_threads.h"
#include "install/write_plan.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_set>

namespace {

// Threads that flush the staged files together: enough for the file system
// to gather many flushes into one wait for the disk; they only wait.
constexpr std::size_t FlushThreads = 32;

// The folders the files need, made before the first file is written, a
// level at a time on `threads` threads (under Wine each new name is looked
// up in the setup's own process): every parent is there before its
// children. Those this run created, children last.
std::vector<std::wstring> makeFolders(const std::vector<FileToWrite>& files,
                                      const std::wstring& installDir, unsigned threads) {
  std::unordered_set<std::wstring> seen{installDir};
  std::vector<std::vector<std::wstring>> levels; // by depth below the install folder
  const auto depth = [](const std::wstring& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\'));
  };
  const std::size_t top = depth(installDir);
  for (const FileToWrite& file : files) {
    // Nothing is made for a folder of MAX_PATH or more: no file could be
    // written into it on Windows, and Wine, which would make it, must not.
    const std::wstring parent = file.path.substr(0, file.path.rfind(L'\\'));
    if (parent.size() >= MAX_PATH)
      continue;
    for (std::wstring& folder : foldersToMake(parent, seen)) {
      const std::size_t level = depth(folder) - top - 1;
      if (levels.size() <= level)
        levels.resize(level + 1);
      seen.insert(folder);
      levels[level].push_back(std::move(folder));
    }
  }
  std::vector<std::wstring> created;
  for (const std::vector<std::wstring>& level : levels) {
    std::vector<std::uint8_t> made(level.size(), 0);
    eachOnThreads(threads, level.size(), [&](std::size_t i) noexcept {
      made[i] = CreateDirectoryW(level[i].c_str(), nullptr) != FALSE;
    });
    for (std::size_t i = 0; i < level.size(); ++i)
      if (made[i])
        created.push_back(level[i]);
  }
  return created;
}

// The file operations of the switch, and the staging on threads.
class StagedWrites {
public:
  StagedWrites(const std::vector<FileToWrite>& files, const std::wstring& installDir,
               unsigned writers, FunctionRef<void(std::size_t)> written)
      : files_(files), switch_(files, installDir), writers_(writers), written_(written) {}

  StageOutcome stageAll() {
    runWriters();
    // What a writer could not write (its memory ran out, a holder of an
    // earlier run's ".new") is tried once more here, in package order.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (switch_.staged(i))
        continue;
      std::uint32_t error = 0;
      UniqueFile file = writeTemporary(files_[i].path, files_[i].data, files_[i].size, error);
      if (!file.valid())
        return {i, error};
      stagedOne(i, std::move(file));
    }
    const StageOutcome flushed = flushAll();
    if (flushed.failed == files_.size())
      hookSwitching(true);
    return flushed;
  }
  bool staged(std::size_t i) const { return switch_.staged(i); }

  bool replaces(std::size_t i) const { return switch_.replaces(i); }
  std::uint32_t moveAside(std::size_t i) { return switch_.moveAside(i); }
  std::uint32_t putInPlace(std::size_t i) { return switch_.putInPlace(i); }
  std::uint32_t unplace(std::size_t i) { return switch_.unplace(i); }
  std::uint32_t moveBack(std::size_t i) { return switch_.moveBack(i); }
  void switched() { hookSwitching(false); }
  void dropAside(std::size_t i) { switch_.dropAside(i); }
  void takeBack(std::size_t i) { switch_.takeBack(i); }
  void pause(std::uint32_t ms) { switch_.pause(ms); }

  // The switch on the writers' threads: under Wine each rename looks its new
  // name up in the setup's own process, and several look up at once while
  // another process does the renames one after another. An exception (no
  // memory) ends the dealing and is thrown again on the calling thread.
  void eachFile(std::size_t count, FunctionRef<bool(std::size_t)> step) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::exception_ptr thrown;
    std::mutex thrownLock;
    const auto stepSome = [&]() noexcept {
      try {
        for (std::size_t i; !stopped.load() && (i = next.fetch_add(1)) < count;)
          if (!step(i))
            stopped.store(true);
      } catch (...) {
        stopped.store(true);
        const std::lock_guard lock(thrownLock);
        if (!thrown)
          thrown = std::current_exception();
      }
    };
    onThreads(writers_, count, stepSome);
    if (thrown)
      std::rethrow_exception(thrown);
  }

private:
  void stagedOne(std::size_t i, UniqueFile file) {
    switch_.setStaged(i, std::move(file));
    const std::lock_guard lock(progress_);
    written_(i);
  }

  // One writer: claims the next file until none is left or one failed.
  void writeSome() noexcept {
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= files_.size() || failed_.load())
        return;
      std::uint32_t error = 0;
      try {
        hookWritingAhead();
        UniqueFile file = writeTemporary(files_[i].path, files_[i].data, files_[i].size, error,
                                         CREATE_ALWAYS, false);
        if (file.valid()) {
          stagedOne(i, std::move(file));
          continue;
        }
      } catch (...) { // memory refused: the file is tried again in order
      }
      // A full disk or a refusal ends the staging soon; a lack of memory
      // leaves the others at work.
      if (error != 0 && error != ERROR_NOT_ENOUGH_MEMORY)
        failed_.store(true);
    }
  }

  // Every ".new" on the disk before the switch, flushed by many threads at
  // once: the file system then serves their waits for the disk together
  // (one journal commit, one cache flush for many files), where one flush
  // after another would wait for the disk once per file. The first file, in
  // package order, whose flush failed, with its error.
  StageOutcome flushAll() {
    const std::size_t count = files_.size();
    std::vector<std::uint32_t> errors(count, 0);
    eachOnThreads(FlushThreads, count, [&](std::size_t i) noexcept {
      if (!switch_.flushStaged(i))
        errors[i] = GetLastError();
    });
    for (std::size_t i = 0; i < count; ++i)
      if (errors[i] != 0)
        return {i, errors[i]};
    return {count, 0};
  }

  void runWriters() {
    onThreads(writers_, files_.size(), [this]() noexcept { writeSome(); });
  }

  const std::vector<FileToWrite>& files_;
  FileSwitch switch_;
  unsigned writers_;
  FunctionRef<void(std::size_t)> written_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex progress_;
};

} // namespace

SwitchOutcome writeAllThenSwitch(const std::vector<FileToWrite>& files,
                                 const std::wstring& installDir, unsigned writers,
                                 FunctionRef<void(std::size_t)> written) {
  const std::vector<std::wstring> created = makeFolders(files, installDir, writers);
  SwitchOutcome outcome;
  {
    StagedWrites writes(files, installDir, writers, written);
    outcome = stageThenSwitch(writes, files.size());
  }
  if (outcome.failed < files.size())
    for (auto it = created.rbegin(); it != created.rend(); ++it)
      (void)RemoveDirectoryW(it->c_str());
  return outcome;
}
