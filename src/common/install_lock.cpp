#include "common/install_lock.h"

#include "common/known_folders.h"
#include "common/pause.h"
#include "common/texts.h"

#include <string>

namespace {

// Without sharing: a second open is refused while this one lasts. Deleted
// as the handle closes, so the file never outlives its run, a killed one
// included; a file left by a power cut is opened all the same.
UniqueFile openLockFile(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr));
}

// One attempt; `error` set when the lock cannot be made.
LockAttempt tryLock(const std::wstring& path, UniqueFile& file, std::uint32_t& error) {
  file = openLockFile(path);
  const DWORD openError = file.valid() ? ERROR_SUCCESS : GetLastError();
  const DWORD attributes = file.valid() ? 0 : GetFileAttributesW(path.c_str());
  const DWORD attributesError = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  const LockAttempt attempt = lockAttempt(openError, attributes, attributesError);
  if (attempt == LockAttempt::CannotBeMade)
    error = openError;
  return attempt;
}

} // namespace

LockAttempt lockAttempt(std::uint32_t openError, std::uint32_t attributes,
                        std::uint32_t attributesError) noexcept {
  if (openError == ERROR_SUCCESS)
    return LockAttempt::Taken;
  if (openError == ERROR_SHARING_VIOLATION)
    return LockAttempt::Busy;
  if (openError != ERROR_ACCESS_DENIED)
    return LockAttempt::CannotBeMade;
  if (attributes == INVALID_FILE_ATTRIBUTES) // a file being deleted cannot even be asked
    return attributesError == ERROR_ACCESS_DENIED ? LockAttempt::Busy : LockAttempt::CannotBeMade;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)
             ? LockAttempt::CannotBeMade
             : LockAttempt::Busy;
}

std::wstring installLockPath() {
  const std::wstring profile = knownFolderPath(FOLDERID_Profile, FolderLookup::AsIs);
  return profile.empty() ? std::wstring() : profile + L"\\" + InstallLockFileName;
}

InstallLock::InstallLock() {
  // No other place and no shared name: a lock every user could reach is no
  // lock of this user's.
  const std::wstring path = installLockPath();
  if (path.empty()) {
    error_ = ERROR_PATH_NOT_FOUND;
    return;
  }
  for (int pass = 0;; ++pass) {
    const LockAttempt attempt = tryLock(path, file_, error_);
    if (attempt != LockAttempt::Busy || pass >= InstallLockPasses)
      return;
    pauseFor(InstallLockPauseMs);
  }
}

std::wstring lockRefusalText(const InstallLock& lock) {
  if (lock.error() == 0)
    return std::wstring(localized(TextId::AnotherRunActive));
  return localizedWith(TextId::LockUnavailable, {decimalText(lock.error())});
}
