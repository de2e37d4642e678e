// The setup with one difference, for the tests and the benchmark: the number
// of threads that write the files comes from the environment variable
// KNOLVA_WRITERS (unset or 0: one per core, as the shipped setup, which reads
// no configuration, always does). With KNOLVA_SWITCH_TIMES naming a file, it
// also writes there how long the switch of the staged files into place took,
// in microseconds.
#include "common/test_hooks.h"
#include "driver/driver.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

LARGE_INTEGER SwitchStarted{};
wchar_t SwitchTimes[MAX_PATH];

void noteSwitching(bool starting) noexcept {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  if (starting) {
    SwitchStarted = now;
    return;
  }
  QueryPerformanceFrequency(&frequency);
  if (SwitchStarted.QuadPart == 0 || frequency.QuadPart == 0)
    return;
  const long long micros = (now.QuadPart - SwitchStarted.QuadPart) * 1000000 / frequency.QuadPart;
  if (FILE* out = _wfopen(SwitchTimes, L"w")) {
    std::fprintf(out, "%lld\n", micros);
    std::fclose(out);
  }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(L"KNOLVA_WRITERS", value, 16);
  if (length > 0 && length < 16)
    setWriterCountForTesting(static_cast<unsigned>(std::wcstoul(value, nullptr, 10)));
  const DWORD named = GetEnvironmentVariableW(L"KNOLVA_SWITCH_TIMES", SwitchTimes, MAX_PATH);
  if (named > 0 && named < MAX_PATH)
    setSwitchingHookForTesting(noteSwitching);
  return runSetup();
}
