// The setup with one difference, for the tests and the benchmark: the number
// of threads that write the files comes from the environment variable
// KNOLVA_WRITERS (unset or 0: one per core, as the shipped setup, which reads
// no configuration, always does).
#include "common/test_hooks.h"
#include "driver/driver.h"

#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(L"KNOLVA_WRITERS", value, 16);
  if (length > 0 && length < 16)
    setWriterCountForTesting(static_cast<unsigned>(std::wcstoul(value, nullptr, 10)));
  return runSetup();
}
