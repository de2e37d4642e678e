// One setup or uninstaller at a time for the current user: each holds this
// lock for all of its work that changes the machine, so a setup can never
// write into a folder that an uninstaller is emptying, nor two setups into
// the same files.
#pragma once

#include "common/unique_handles.h"

#include <cstdint>
#include <string>

// How long a second run waits for the first before it gives up: long enough
// for a whole install or removal of a real-sized k-nolva on a slow disk, so
// that a setup started twice or during a removal simply goes on afterwards.
inline constexpr int InstallLockPasses = 300;
inline constexpr std::uint32_t InstallLockPauseMs = 100;

// Takes the lock, waiting up to InstallLockPasses pauses of
// InstallLockPauseMs for a run that holds it; a run that ended without
// letting go (killed) does not count. Released on destruction, which must
// happen on the thread that took it.
class InstallLock {
public:
  InstallLock();
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  [[nodiscard]] bool held() const noexcept { return held_; }
  // Not held and not made: the Windows error of the mutex's creation (a
  // name taken by another kind of object, no resources). 0 when held, or
  // when another run holds it.
  [[nodiscard]] std::uint32_t error() const noexcept { return error_; }

private:
  UniqueHandle mutex_;
  bool held_ = false;
  std::uint32_t error_ = 0;
};

// Why a run that did not get the lock did nothing, in the user's language:
// another run holds it, or (its error set) it cannot be made at all.
[[nodiscard]] std::wstring lockRefusalText(const InstallLock& lock);
