#include "driver/driver.h"

#include <cwchar>

bool isSilentCommandLine(std::span<wchar_t* const> args) noexcept {
  if (args.empty())
    return false;
  for (const wchar_t* arg : args.subspan(1))
    if (_wcsicmp(arg, L"/S") == 0 || _wcsicmp(arg, L"--silent") == 0)
      return true;
  return false;
}
