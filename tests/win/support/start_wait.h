// Waiting for what a program just started will do.
#pragma once

#include <windows.h>

// How long a program just started may take to show what it does. The first
// program with a window in a prefix waits for Wine to bring up its session
// (services, devices, the desktop, the X keyboard map): a few seconds on a
// quiet machine, many times that on a busy one. Waits that know the program
// give up as soon as it has ended, so a generous budget delays only a hang.
constexpr DWORD StartBudgetMs = 120000;

// Polls `done` until it holds (true), `process` (when given) has ended or
// `timeoutMs` has passed (then `done` is asked a last time).
template <typename Done>
bool waitUntil(Done done, HANDLE process = nullptr, DWORD timeoutMs = StartBudgetMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline)
      return done();
    if (!process)
      Sleep(20);
    else if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0)
      return done();
  }
  return true;
}
