// Running from a copy in the temp folder, so the install directory, this
// program's own folder, can be removed.
#include "uninstall/self_copy.h"

#include "common/exit_code.h"
#include "common/system_string.h"
#include "common/temp_folder.h"
#include "common/unique_handles.h"

#include <cstdio>

namespace {

std::wstring ownPath() {
  return systemString([](wchar_t* buffer, DWORD capacity) {
    return GetModuleFileNameW(nullptr, buffer, capacity);
  });
}

// The temp folder followed by "k-nolva-uninstall-<unique>.exe": the pattern
// the setup's start-up clean-up deletes. `attempt` makes names differ.
std::wstring tempCopyName(const std::wstring& folder, unsigned attempt) {
  wchar_t unique[64];
  (void)std::swprintf(unique, std::size(unique), L"%lx-%llx-%x", GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), attempt);
  return folder + L"k-nolva-uninstall-" + unique + L".exe";
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

} // namespace

bool runFromTempCopy(std::span<wchar_t* const> args, std::uint32_t& exitCode) {
  const std::wstring folder = tempFolderPath();
  const std::wstring self = ownPath();
  if (folder.empty() || self.empty())
    return false;
  std::wstring copy;
  for (unsigned attempt = 0; copy.empty() && attempt < 20; ++attempt) {
    std::wstring name = tempCopyName(folder, attempt);
    if (CopyFileW(self.c_str(), name.c_str(), TRUE))
      copy = std::move(name);
  }
  if (copy.empty())
    return false;

  std::wstring commandLine = quoted(copy);
  for (const wchar_t* arg : args)
    commandLine += L" " + quoted(arg);
  commandLine += std::wstring(L" ") + TempCopyMarker;
  // Neither process may keep the install directory open as its working folder.
  (void)SetCurrentDirectoryW(folder.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &started)) {
    (void)DeleteFileW(copy.c_str());
    return false;
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  // The copy's dialog takes over from this process, which the user started.
  (void)AllowSetForegroundWindow(started.dwProcessId);
  DWORD code = ExitFailed;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code))
    code = ExitFailed;
  exitCode = code;
  return true;
}

bool removeUninstallerFile(const std::wstring& path, std::wstring& movedTo) {
  movedTo.clear();
  if (DeleteFileW(path.c_str()))
    return true;
  const std::wstring folder = tempFolderPath();
  if (folder.empty())
    return false;
  for (unsigned attempt = 0; attempt < 20; ++attempt) {
    std::wstring name = tempCopyName(folder, attempt);
    if (MoveFileExW(path.c_str(), name.c_str(), 0)) {
      movedTo = std::move(name);
      return true;
    }
  }
  return false;
}

bool restoreUninstallerFile(const std::wstring& path, const std::wstring& movedTo) {
  if (!movedTo.empty())
    return MoveFileExW(movedTo.c_str(), path.c_str(), 0) != FALSE;
  const std::wstring self = ownPath();
  return !self.empty() && CopyFileW(self.c_str(), path.c_str(), TRUE);
}
