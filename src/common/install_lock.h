// One setup or uninstaller at a time for the current user: each holds this
// lock for all of its work that changes the machine, so a setup can never
// write into a folder that an uninstaller is emptying, nor two setups into
// the same files.
//
// The lock is a file in the user's own profile folder, open without sharing
// for as long as a run holds it and deleted as its handle closes, also when
// the run is killed. Only the user (and the machine's administrators) may
// create, open or hold a file there, so no other account can take the lock
// or keep it from us; and it is one file for every session of the user.
#pragma once

#include "common/unique_handles.h"

#include <cstdint>
#include <string>

// How long a second run waits for the first before it gives up: long enough
// for a whole install or removal of a real-sized k-nolva on a slow disk, so
// that a setup started twice or during a removal simply goes on afterwards.
inline constexpr int InstallLockPasses = 300;
inline constexpr std::uint32_t InstallLockPauseMs = 100;

// The lock file's name in the user's profile folder.
inline constexpr wchar_t InstallLockFileName[] = L"k-nolva-install.lock";

// What one attempt to open the lock file says.
enum class LockAttempt {
  Taken,
  Busy,         // another run holds it, or lets it go at this moment
  CannotBeMade, // no run holds it, and waiting would not mend that
};

// The meaning of an attempt that ended with `openError` (0: opened), given
// what the path held just afterwards: its attributes, or INVALID_FILE_ATTRIBUTES
// and `attributesError`. A file being deleted answers "access denied" for a
// moment, and is busy; a folder, a read-only file, or a folder that refuses
// new files (nothing there, yet no file may be made) are not a run.
[[nodiscard]] LockAttempt lockAttempt(std::uint32_t openError, std::uint32_t attributes,
                                      std::uint32_t attributesError) noexcept;

// Takes the lock, waiting up to InstallLockPasses pauses of
// InstallLockPauseMs for a run that holds it; a run that ended without
// letting go (killed) does not count. Released on destruction.
class InstallLock {
public:
  InstallLock();
  ~InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  [[nodiscard]] bool held() const noexcept { return file_.valid(); }
  // Not held and not made: the Windows error (the profile folder unknown, a
  // folder where the lock file goes, a folder that refuses new files). 0
  // when held, or when another run holds it.
  [[nodiscard]] std::uint32_t error() const noexcept { return error_; }

private:
  UniqueFile file_;
  std::uint32_t error_ = 0;
};

// Where the lock file is for the current user; empty when the profile
// folder cannot be found.
[[nodiscard]] std::wstring installLockPath();

// Why a run that did not get the lock did nothing, in the user's language:
// another run holds it, or (its error set) it cannot be made at all.
[[nodiscard]] std::wstring lockRefusalText(const InstallLock& lock);
