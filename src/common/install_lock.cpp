#include "common/install_lock.h"

#include "common/known_folders.h"
#include "common/pause.h"
#include "common/texts.h"

#include <string>
#include <utility>

namespace {

constexpr LONG StatusDeletePending = static_cast<LONG>(0xC0000056);
using LastStatus = LONG(WINAPI*)();

// The status under this thread's last error. Windows says only "access
// denied" for a file waiting to be deleted; the status tells it from a
// refusal. ntdll is in every process, so nothing is loaded.
LastStatus lastStatusFunction() {
  return reinterpret_cast<LastStatus>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
}

// Without sharing: a second open is refused while this one lasts. Deleted
// as the handle closes, so the file never outlives its run, a killed one
// included; a file left by a power cut is opened all the same.
UniqueFile openLockFile(const std::wstring& path, DWORD disposition) {
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                disposition, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr));
}

// One attempt at `path`, made when missing with OPEN_ALWAYS; `error` set
// when the attempt failed.
LockAttempt tryLock(const std::wstring& path, DWORD disposition, UniqueFile& file,
                    std::uint32_t& error) {
  const LastStatus lastStatus = lastStatusFunction(); // before the open: it may set an error
  UniqueFile opened = openLockFile(path, disposition);
  error = opened.valid() ? ERROR_SUCCESS : GetLastError();
  const bool deletePending = !opened.valid() && lastStatus && lastStatus() == StatusDeletePending;
  const DWORD attributes = opened.valid() ? 0 : GetFileAttributesW(path.c_str());
  file = std::move(opened);
  return lockAttempt(error, deletePending, attributes);
}

} // namespace

LockAttempt lockAttempt(std::uint32_t openError, bool deletePending,
                        std::uint32_t attributes) noexcept {
  if (openError == ERROR_SUCCESS)
    return LockAttempt::Taken;
  if (openError == ERROR_SHARING_VIOLATION)
    return LockAttempt::Busy;
  // Deleted as its run let go, and still open in another program.
  if (deletePending)
    return LockAttempt::DeletePending;
  // Something of that name that may not be opened: a folder, a read-only
  // file, a file another account shut to us. Waiting would not mend it.
  if (openError == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES)
    return LockAttempt::InTheWay;
  return LockAttempt::NotMade;
}

std::wstring installLockPath() {
  const std::wstring profile = knownFolderPath(FOLDERID_Profile, FolderLookup::AsIs);
  return profile.empty() ? std::wstring() : profile + L"\\" + InstallLockFileName;
}

LockAttempt InstallLock::refuse(LockAttempt attempt, const std::wstring& path) {
  first_.reset();
  second_.reset();
  refusal_ = attempt;
  path_ = path;
  if (attempt == LockAttempt::Busy || attempt == LockAttempt::DeletePending)
    error_ = 0;
  return attempt;
}

LockAttempt InstallLock::tryOnce(const std::wstring& first, const std::wstring& second) {
  LockAttempt attempt = tryLock(first, OPEN_ALWAYS, first_, error_);
  if (attempt == LockAttempt::Taken) {
    // A run that found the first name waiting to be deleted holds the second.
    std::uint32_t ignored = 0;
    attempt = tryLock(second, OPEN_EXISTING, second_, ignored);
    return attempt == LockAttempt::Busy ? refuse(attempt, second) : LockAttempt::Taken;
  }
  if (attempt != LockAttempt::DeletePending)
    return refuse(attempt, first);
  attempt = tryLock(second, OPEN_ALWAYS, second_, error_);
  if (attempt != LockAttempt::Taken)
    return refuse(attempt, second);
  // Meanwhile the first may have been deleted, and taken by another run.
  std::uint32_t ignored = 0;
  attempt = tryLock(first, OPEN_ALWAYS, first_, ignored);
  return attempt == LockAttempt::Busy ? refuse(attempt, first) : LockAttempt::Taken;
}

InstallLock::InstallLock() {
  // No other place and no shared name: a lock every user could reach is no
  // lock of this user's.
  const std::wstring first = installLockPath();
  if (first.empty()) {
    refuse(LockAttempt::NotMade, first);
    error_ = ERROR_PATH_NOT_FOUND;
    return;
  }
  const std::wstring second = first.substr(0, first.rfind(L'\\') + 1) + InstallLockSecondName;
  for (int pass = 0;; ++pass) {
    const LockAttempt attempt = tryOnce(first, second);
    const bool waitable = attempt == LockAttempt::Busy || attempt == LockAttempt::DeletePending;
    if (!waitable || pass >= InstallLockPasses)
      break;
    pauseFor(InstallLockPauseMs);
  }
  if (held()) {
    refusal_ = LockAttempt::Taken;
    error_ = 0;
    path_.clear();
  }
}

std::wstring lockRefusalText(const InstallLock& lock) {
  switch (lock.refusal()) {
  case LockAttempt::Taken:
  case LockAttempt::Busy:
    return std::wstring(localized(TextId::AnotherRunActive));
  case LockAttempt::DeletePending:
    return localizedWith(TextId::LockStillOpen, {lock.path()});
  case LockAttempt::InTheWay:
    return localizedWith(TextId::LockInTheWay, {lock.path()});
  case LockAttempt::NotMade:
    break;
  }
  if (lock.path().empty())
    return localizedWith(TextId::LockUnavailable, {decimalText(lock.error())});
  return localizedWith(TextId::LockNotMade, {lock.path(), decimalText(lock.error())});
}
