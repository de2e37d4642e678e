#include "install/ordered_writes.h"

#include "common/new_sibling.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "install/file_switch.h"
#include "install/file_writer.h"
#include "install/path_key.h"
#include "install/switch_loop.h"
#include "install/write_loop.h"
#include "install/write_plan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Past this many threads the writers only wait for each other in the file
// system (and under Wine for its one server thread).
constexpr unsigned MaxWriters = 4;

// The files as the window sees them; keyed only when some may be written
// ahead.
std::vector<PlannedFile> planned(const std::vector<FileToWrite>& files, bool keyed) {
  std::vector<PlannedFile> plan;
  plan.reserve(files.size());
  for (const FileToWrite& f : files)
    plan.push_back({f.size, keyed ? fullFoldedKey(f.path) : std::wstring(),
                    keyed ? fullFoldedKey(newSibling(f.path)) : std::wstring()});
  return plan;
}

// What the writers ahead and the calling thread share; every field but
// `files` under `mutex`.
struct Shared {
  explicit Shared(const std::vector<FileToWrite>& f)
      : files(f), written(f.size()), errors(f.size()) {
    claims.stages.assign(f.size(), Stage::Waiting);
  }

  const std::vector<FileToWrite>& files;
  Claims claims;
  std::vector<UniqueFile> written;   // ".new" siblings written ahead, open
  std::vector<std::uint32_t> errors; // of the writes ahead that failed
  std::mutex mutex;
  std::condition_variable claimable; // writers ahead wait here for a file or the end
  std::condition_variable done;      // the calling thread waits here for a file
};

// Writes one ".new" ahead of its turn. Only a sibling this writer creates is
// its own: one that is there already is left alone.
AheadResult writeOneAhead(const FileToWrite& f, UniqueFile& file, std::uint32_t& error) {
  file = writeTemporary(f.path, f.data, f.size, error, CREATE_NEW);
  if (file.valid())
    return AheadResult::Written;
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return AheadResult::SiblingThere;
  return AheadResult::Failed;
}

// The same, taking an exception (memory refused for a name) as the write's
// failure: the file then gets its turn in package order like any write
// ahead that failed, instead of ending the process from this thread.
AheadResult guardedWriteOneAhead(const FileToWrite& f, UniqueFile& file,
                                 std::uint32_t& error) noexcept {
  try {
    hookWritingAhead();
    return writeOneAhead(f, file, error);
  } catch (...) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return AheadResult::Failed;
  }
}

void writeAhead(Shared& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.claimable.wait(lock, [&] { return writerAheadHasWork(s.claims); });
    const std::optional<std::size_t> i = claimAhead(s.claims);
    if (!i)
      return;
    lock.unlock();
    UniqueFile file;
    std::uint32_t error = 0;
    const AheadResult result = guardedWriteOneAhead(s.files[*i], file, error);
    lock.lock();
    noteWrittenAhead(s.claims, *i, result);
    s.written[*i] = std::move(file);
    s.errors[*i] = error;
    s.done.notify_one();
  }
}

// The writers ahead of one call of writeFilesInOrder, and the loop's
// operations on Windows files through them.
class WindowsWrites {
public:
  WindowsWrites(const std::vector<FileToWrite>& files, const std::wstring& installDir,
                unsigned writers, FunctionRef<void(std::size_t)> admit,
                FunctionRef<void(std::size_t)> committed)
      : files_(files), admit_(admit), committed_(committed), shared_(files),
        switch_(files, installDir) {
    try {
      for (unsigned i = 1; i < std::min<std::size_t>(writers, files.size()); ++i)
        threads_.emplace_back(writeAhead, std::ref(shared_));
    } catch (...) { // fewer threads: the calling thread writes what is left
    }
  }
  // The loop has stopped the writers; this only guards a thread left running.
  ~WindowsWrites() {
    withClaims([](Claims& claims) { claims.stopping = true; });
    joinWriters();
  }
  WindowsWrites(const WindowsWrites&) = delete;
  WindowsWrites& operator=(const WindowsWrites&) = delete;

  void admit(std::size_t i) { admit_(i); }
  void committed(std::size_t i) { committed_(i); }
  std::uint32_t writeHere(std::size_t i) {
    std::uint32_t error = 0;
    UniqueFile file = writeTemporary(files_[i].path, files_[i].data, files_[i].size, error);
    if (!file.valid())
      return error;
    return putWrittenInPlace(i, std::move(file));
  }
  std::uint32_t renameWrittenAhead(std::size_t i) { return putWrittenInPlace(i, takeWritten(i)); }
  std::uint32_t aheadError(std::size_t i) {
    const std::lock_guard lock(shared_.mutex);
    return shared_.errors[i];
  }
  void takeBack(std::size_t i) { deleteOpenFile(takeWritten(i)); }

  template <class F> void withClaims(F&& f) {
    const std::lock_guard lock(shared_.mutex);
    f(shared_.claims);
    shared_.claimable.notify_all();
  }
  template <class P, class F> void awaitClaims(P&& p, F&& f) {
    std::unique_lock lock(shared_.mutex);
    shared_.done.wait(lock, [&] { return p(std::as_const(shared_.claims)); });
    f(shared_.claims);
  }
  void joinWriters() {
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }
  bool writersAhead() const { return !threads_.empty(); }

private:
  // Puts file i's written ".new" in place, its old version aside and then
  // gone (so the room model's "freed once in place" holds); on failure the
  // old file is back and the ".new" deleted through its handle.
  std::uint32_t putWrittenInPlace(std::size_t i, UniqueFile file) {
    switch_.setStaged(i, std::move(file));
    const std::uint32_t error = switchOne(switch_, i);
    if (error != 0)
      switch_.takeBack(i);
    else
      switch_.dropAside(i);
    return error;
  }

  // The ".new" a writer ahead wrote for file i, open.
  UniqueFile takeWritten(std::size_t i) {
    const std::lock_guard lock(shared_.mutex);
    return std::move(shared_.written[i]);
  }

  const std::vector<FileToWrite>& files_;
  FunctionRef<void(std::size_t)> admit_;
  FunctionRef<void(std::size_t)> committed_;
  Shared shared_;
  FileSwitch switch_;
  std::vector<std::thread> threads_;
};

} // namespace

unsigned writerCount() noexcept {
  if (const unsigned forced = hookWriterCount())
    return forced;
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxWriters);
}

std::size_t writeFilesInOrder(const std::vector<FileToWrite>& files, const std::wstring& installDir,
                              unsigned writers, FunctionRef<void(std::size_t)> admit,
                              FunctionRef<void(std::size_t)> committed, std::uint32_t& error) {
  // The calling thread writes too (whatever no writer ahead has taken when
  // its turn comes), so one writer means none ahead and the plain order:
  // write, rename, write, rename.
  std::vector<PlannedFile> plan = planned(files, std::min<std::size_t>(writers, files.size()) > 1);
  WindowsWrites writes(files, installDir, writers, admit, committed);
  const WriteOutcome outcome = placeFilesInOrder(std::move(plan), writes);
  if (outcome.placed < files.size())
    error = outcome.error;
  return outcome.placed;
}
