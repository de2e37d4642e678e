#include "common/install_lock.h"

#include "common/pause.h"
#include "common/texts.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace {

// The user's SID as text; empty when it cannot be read.
std::wstring currentUserSid() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    return {};
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(),
                           static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &size))
    return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return {};
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

bool take(HANDLE mutex) {
  const DWORD result = WaitForSingleObject(mutex, 0);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

// In the namespace of every session, so the same user's other sessions (a
// second logon, a task scheduled in another session) are excluded too, and
// per user, so another account's runs never wait on ours.
std::wstring installLockName() {
  return L"Global\\k-nolva-install-" + currentUserSid();
}

} // namespace

InstallLock::InstallLock() {
  const std::wstring name = installLockName();
  for (int pass = 0;; ++pass) {
    if (!mutex_.valid()) {
      mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
      const DWORD error = mutex_.valid() ? ERROR_SUCCESS : GetLastError();
      // Refused: a run with other rights (elevated) made it, and holds it.
      // Any other error is no run at all, and waiting would not mend it.
      if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED) {
        error_ = error;
        return;
      }
    }
    if (mutex_.valid() && (held_ = take(mutex_.get())))
      return;
    if (pass >= InstallLockPasses)
      return;
    pauseFor(InstallLockPauseMs);
  }
}

InstallLock::~InstallLock() {
  if (held_)
    (void)ReleaseMutex(mutex_.get());
}

std::wstring lockRefusalText(const InstallLock& lock) {
  if (lock.error() == 0)
    return std::wstring(localized(TextId::AnotherRunActive));
  return localizedWith(TextId::LockUnavailable, {decimalText(lock.error())});
}
