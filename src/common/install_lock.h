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
// Its name while a file of the first name waits to be deleted: a run that
// has ended let it go, but another program (a backup agent, an indexer)
// still has it open, and until that program lets go too no one can open
// the file, nor make another of that name.
inline constexpr wchar_t InstallLockSecondName[] = L"k-nolva-install-2.lock";

// What one attempt to open a lock file says.
enum class LockAttempt {
  Taken,
  Busy,          // another run holds it
  DeletePending, // no run holds it, but it cannot be opened until another program lets go
  InTheWay,      // a folder, a read-only file or a file shut to us has its name
  NotMade,       // nothing there, yet no file may be made (a folder that refuses new files)
};

// The meaning of an attempt that ended with `openError` (0: opened), and
// with the status `deletePending` when the file was waiting to be deleted,
// given what the path held just afterwards: its attributes, or
// INVALID_FILE_ATTRIBUTES. A run holds the file without sharing, so only a
// refusal to share is another run.
[[nodiscard]] LockAttempt lockAttempt(std::uint32_t openError, bool deletePending,
                                      std::uint32_t attributes) noexcept;

// Takes the lock, waiting up to InstallLockPasses pauses of
// InstallLockPauseMs for a run that holds it, or for a lock file that waits
// to be deleted when the second name cannot be had either; a run that ended
// without letting go (killed) does not count. Released on destruction.
//
// A run holds the first name, or, while that waits to be deleted, the
// second. Having taken one, it asks for the other once more, and lets go
// when another run holds it: whichever asks last sees the other, so two
// runs never both go on.
class InstallLock {
public:
  InstallLock();
  ~InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  [[nodiscard]] bool held() const noexcept { return first_.valid() || second_.valid(); }
  // Not held: why (Busy when another run kept it).
  [[nodiscard]] LockAttempt refusal() const noexcept { return refusal_; }
  // Not held and not made: the Windows error (the profile folder unknown, a
  // folder where the lock file goes, a folder that refuses new files). 0
  // when held, or when another run holds it.
  [[nodiscard]] std::uint32_t error() const noexcept { return error_; }
  // Not held: the lock file that refused; empty without a profile folder.
  [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

private:
  LockAttempt tryOnce(const std::wstring& first, const std::wstring& second);
  LockAttempt refuse(LockAttempt attempt, const std::wstring& path);

  UniqueFile first_, second_;
  LockAttempt refusal_ = LockAttempt::Taken;
  std::uint32_t error_ = 0;
  std::wstring path_;
};

// Where the lock file is for the current user; empty when the profile
// folder cannot be found.
[[nodiscard]] std::wstring installLockPath();

// Why a run that did not get the lock did nothing, in the user's language:
// another run holds it, or it cannot be made, with the file's path and what
// to do.
[[nodiscard]] std::wstring lockRefusalText(const InstallLock& lock);
