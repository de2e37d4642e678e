#include "common/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

bool isSilentCommandLine(std::span<wchar_t* const> args) noexcept {
  if (args.empty())
    return false;
  for (const wchar_t* arg : args.subspan(1))
    if (_wcsicmp(arg, L"/S") == 0 || _wcsicmp(arg, L"--silent") == 0)
      return true;
  return false;
}

std::span<wchar_t* const> processArguments() {
  int count = 0;
  // Never freed: the arguments are read until the process ends.
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args)
    return {};
  return {args, static_cast<std::size_t>(count)};
}
