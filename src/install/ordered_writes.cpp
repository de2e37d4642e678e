#include "install/ordered_writes.h"

#include "common/system_string.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "install/file_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace {

// Past this many threads the writers only wait for each other in the file
// system (and under Wine for its one server thread).
constexpr unsigned MaxWriters = 4;
// How far the writers may run ahead of the renames: in files, and in bytes of
// ".new" siblings beyond the next rename (the disk holds them beside the old
// versions until their renames).
constexpr std::size_t WindowFiles = 64;
constexpr std::uint64_t WindowBytes = 64ull << 20;

// A target as the file system compares it: full path, case folded, so that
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

enum class Stage : std::uint8_t { Waiting, Writing, Written, Failed };

struct Slot {
  Stage stage = Stage::Waiting;
  UniqueFile file;         // the written ".new", open, while Written
  std::uint32_t error = 0; // while Failed
};

// What the writers and the calling thread share; every field under `mutex`.
struct Pipeline {
  explicit Pipeline(const std::vector<FileToWrite>& f) : files(f), slots(f.size()) {}

  const std::vector<FileToWrite>& files;
  std::vector<Slot> slots;
  std::mutex mutex;
  std::condition_variable claimable; // writers wait here for a file or the end
  std::condition_variable done;      // the calling thread waits here for a file
  std::size_t nextToClaim = 0;       // files [nextToClaim, admitted) wait for a writer
  std::size_t admitted = 0;
  bool stopping = false;
};

void writeAhead(Pipeline& p) {
  std::unique_lock lock(p.mutex);
  for (;;) {
    p.claimable.wait(lock, [&] { return p.stopping || p.nextToClaim < p.admitted; });
    if (p.stopping)
      return;
    const std::size_t i = p.nextToClaim++;
    p.slots[i].stage = Stage::Writing;
    lock.unlock();
    const FileToWrite& f = p.files[i];
    std::uint32_t error = 0;
    UniqueFile file = writeTemporary(f.path, f.data, f.size, error);
    lock.lock();
    p.slots[i].stage = file.valid() ? Stage::Written : Stage::Failed;
    p.slots[i].file = std::move(file);
    p.slots[i].error = error;
    p.done.notify_one();
  }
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
  Pipeline p(files);
  const std::size_t count = files.size();
  // The calling thread writes too (whatever no helper has taken when its
  // rename is next), so one writer means no helper and the plain order:
  // write, rename, write, rename.
  std::vector<std::thread> helpers;
  try {
    for (unsigned i = 1; i < std::min<std::size_t>(writers, count); ++i)
      helpers.emplace_back(writeAhead, std::ref(p));
  } catch (...) { // fewer threads: the calling thread writes what is left
  }

  // Targets (and their ".new" siblings) of the files admitted and not yet
  // in place, to hold back a file that would share one.
  std::unordered_multiset<std::wstring> pendingKeys;
  std::vector<std::wstring> keys(helpers.empty() ? 0 : count);
  const bool keyed = !helpers.empty();
  std::uint64_t bytesAhead = 0; // of the admitted files after the next rename
  std::size_t admittedHere = 0; // p.admitted, as this thread alone moves it
  const auto admitMore = [&](std::size_t next) {
    const std::size_t start = admittedHere;
    while (admittedHere < count && admittedHere < next + WindowFiles) {
      const FileToWrite& f = files[admittedHere];
      if (admittedHere > next && bytesAhead + f.size > WindowBytes)
        break;
      if (keyed) {
        std::wstring key = comparableKey(f.path);
        if (pendingKeys.contains(key) || pendingKeys.contains(key + L".NEW"))
          break;
        pendingKeys.insert(key + L".NEW");
        pendingKeys.insert(key);
        keys[admittedHere] = std::move(key);
      }
      admit(admittedHere);
      if (admittedHere > next)
        bytesAhead += f.size;
      ++admittedHere;
    }
    if (admittedHere == start)
      return;
    const std::lock_guard lock(p.mutex);
    p.admitted = admittedHere;
    p.claimable.notify_all();
  };

  // Stops the helpers and takes back what they wrote after file `last`;
  // the calling thread then writes every later file itself.
  const auto stopHelpers = [&](std::size_t last) {
    {
      const std::lock_guard lock(p.mutex);
      p.stopping = true;
      p.claimable.notify_all();
    }
    for (std::thread& helper : helpers)
      helper.join();
    helpers.clear();
    for (std::size_t i = last + 1; i < count; ++i) {
      Slot& slot = p.slots[i];
      if (slot.file.valid()) {
        slot.file.reset();
        (void)DeleteFileW((files[i].path + L".new").c_str());
      }
      slot.stage = Stage::Waiting;
    }
  };

  std::size_t failed = count;
  for (std::size_t i = 0; i < count; ++i) {
    admitMore(i);
    const FileToWrite& f = files[i];
    UniqueFile file;
    bool ownTurn = false;
    std::uint32_t failure = 0;
    {
      std::unique_lock lock(p.mutex);
      Slot& slot = p.slots[i];
      if (slot.stage == Stage::Waiting) {
        // Its turn has come and no helper has taken it: this thread writes it.
        p.nextToClaim = i + 1;
        slot.stage = Stage::Writing;
        ownTurn = true;
      } else {
        p.done.wait(lock,
                    [&] { return slot.stage == Stage::Written || slot.stage == Stage::Failed; });
        file = std::move(slot.file);
        failure = slot.error;
      }
    }
    if (ownTurn)
      failure = writeFileReplacing(f.path, f.data, f.size);
    else if (file.valid())
      failure = commitTemporary(std::move(file), f.path);
    // A write may have failed only because of the files written ahead of
    // their turn (their ".new" siblings filling the disk): those go, and the
    // file gets one more try as a file-by-file install would meet it, every
    // file before it in place and none after it. The rest is then written in
    // that plain order too.
    if (failure != 0 && !helpers.empty()) {
      stopHelpers(i);
      failure = writeFileReplacing(f.path, f.data, f.size);
    }
    if (failure != 0) {
      failed = i;
      error = failure;
      break;
    }
    if (keyed) {
      pendingKeys.erase(pendingKeys.find(keys[i]));
      pendingKeys.erase(pendingKeys.find(keys[i] + L".NEW"));
    }
    if (i + 1 < admittedHere)
      bytesAhead -= files[i + 1].size;
    committed(i);
  }

  // After a failure, what the helpers wrote ahead of it goes, unrenamed.
  stopHelpers(failed);
  return failed;
}
