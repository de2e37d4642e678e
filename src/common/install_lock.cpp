#include "common/install_lock.h"

#include "common/pause.h"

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

// Per user, so another account's runs never wait on ours.
std::wstring lockName() {
  return L"Local\\k-nolva-install-" + currentUserSid();
}

bool take(HANDLE mutex) {
  const DWORD result = WaitForSingleObject(mutex, 0);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

} // namespace

InstallLock::InstallLock() : mutex_(CreateMutexW(nullptr, FALSE, lockName().c_str())) {
  if (!mutex_.valid())
    return;
  for (int pass = 0; !(held_ = take(mutex_.get())) && pass < InstallLockPasses; ++pass)
    pauseFor(InstallLockPauseMs);
}

InstallLock::~InstallLock() {
  if (held_)
    (void)ReleaseMutex(mutex_.get());
}
