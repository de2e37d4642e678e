#include "install/ordered_writes.h"

#include "common/new_sibling.h"
#include "common/system_string.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "install/file_writer.h"
#include "install/write_plan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Past this many threads the writers only wait for each other in the file
// system (and under Wine for its one server thread).
constexpr unsigned MaxWriters = 4;

// A path as the file system compares it: full path, case folded, so that
// two spellings of one file are seen as one.
std::wstring comparableKey(const std::wstring& path) {
  std::wstring full = systemString([&path](wchar_t* buffer, DWORD capacity) {
    return GetFullPathNameW(path.c_str(), capacity, buffer, nullptr);
  });
  if (full.empty())
    full = path;
  std::wstring key(full.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                    static_cast<int>(full.size()), key.data(), static_cast<int>(key.size()),
                    nullptr, nullptr, 0) != static_cast<int>(full.size()))
    key = full;
  return key;
}

// The files as the window sees them; keyed only when some may be written
// ahead.
std::vector<PlannedFile> planned(const std::vector<FileToWrite>& files, bool keyed) {
  std::vector<PlannedFile> plan;
  plan.reserve(files.size());
  for (const FileToWrite& f : files)
    plan.push_back({f.size, keyed ? comparableKey(f.path) : std::wstring(),
                    keyed ? comparableKey(newSibling(f.path)) : std::wstring()});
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

// One call of writeFilesInOrder: the window, the shared state, the writers
// ahead, and how many files are in place.
struct Run {
  Run(const std::vector<FileToWrite>& f, unsigned writers,
      const std::function<void(std::size_t)>& a)
      : files(f), admit(a), shared(f) {
    window.files = planned(f, std::min<std::size_t>(writers, f.size()) > 1);
    try {
      for (unsigned i = 1; i < std::min<std::size_t>(writers, f.size()); ++i)
        helpers.emplace_back(writeAhead, std::ref(shared));
    } catch (...) { // fewer threads: the calling thread writes what is left
    }
  }
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const std::vector<FileToWrite>& files;
  const std::function<void(std::size_t)>& admit;
  AheadWindow window;
  Shared shared;
  std::vector<std::thread> helpers;
  std::size_t placed = 0;
};

// Stops the writers ahead and takes back what they wrote of the files not
// in place; the calling thread then writes every later file itself.
void stopWritingAhead(Run& r) {
  {
    const std::lock_guard lock(r.shared.mutex);
    r.shared.claims.stopping = true;
    r.shared.claimable.notify_all();
  }
  for (std::thread& helper : r.helpers)
    helper.join();
  r.helpers.clear();
  for (const std::size_t i : takeBackFrom(r.shared.claims, r.placed))
    deleteOpenFile(std::move(r.shared.written[i]));
}

Run::~Run() {
  stopWritingAhead(*this);
}

// Admits files as far as the window allows while file `next` is the next to
// be put in place, and lets the writers ahead know.
void admitMore(Run& r, std::size_t next) {
  const std::size_t start = r.window.admitted;
  while (mayAdmitAnother(r.window, next)) {
    r.admit(r.window.admitted);
    admitAnother(r.window, next);
  }
  if (r.window.admitted == start)
    return;
  const std::lock_guard lock(r.shared.mutex);
  r.shared.claims.admitted = r.window.admitted;
  r.shared.claimable.notify_all();
}

// Puts file `i` in place at its turn: renames what a writer ahead wrote, or
// writes it here. Returns the Windows error, 0 when it is in place.
std::uint32_t putInPlace(Run& r, std::size_t i) {
  UniqueFile file;
  std::uint32_t error = 0;
  Turn turn = Turn::WriteHere;
  {
    std::unique_lock lock(r.shared.mutex);
    r.shared.done.wait(lock, [&] { return !beingWrittenAhead(r.shared.claims, i); });
    turn = takeTurn(r.shared.claims, i);
    file = std::move(r.shared.written[i]);
    error = r.shared.errors[i];
  }
  const FileToWrite& f = r.files[i];
  switch (turn) {
  case Turn::Rename:
    return commitTemporary(std::move(file), f.path);
  case Turn::Failed:
    return error;
  case Turn::WriteHere:
    break;
  }
  return writeFileReplacing(f.path, f.data, f.size);
}

} // namespace

unsigned writerCount() noexcept {
  if (const unsigned forced = hookWriterCount())
    return forced;
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxWriters);
}

std::size_t writeFilesInOrder(const std::vector<FileToWrite>& files, unsigned writers,
                              const std::function<void(std::size_t)>& admit,
                              const std::function<void(std::size_t)>& committed,
                              std::uint32_t& error) {
  // The calling thread writes too (whatever no writer ahead has taken when
  // its turn comes), so one writer means none ahead and the plain order:
  // write, rename, write, rename.
  Run r(files, writers, admit);
  for (; r.placed < files.size(); ++r.placed) {
    const std::size_t i = r.placed;
    admitMore(r, i);
    std::uint32_t failure = putInPlace(r, i);
    // A write may have failed only because of the files written ahead of
    // their turn (their ".new" siblings filling the disk): those go, and the
    // file gets one more try as a file-by-file install would meet it, every
    // file before it in place and none after it. The rest is then written in
    // that plain order too.
    if (failure != 0 && !r.helpers.empty()) {
      stopWritingAhead(r);
      failure = writeFileReplacing(files[i].path, files[i].data, files[i].size);
    }
    if (failure != 0) {
      error = failure;
      break;
    }
    notePlaced(r.window, i);
    committed(i);
  }
  // What the writers ahead wrote after a failure goes, unrenamed.
  stopWritingAhead(r);
  return r.placed;
}
