// Running from a copy in the temp folder, so the install directory, this
// program's own folder, can be removed.
#include "uninstall/self_copy.h"

#include "common/exit_code.h"
#include "common/system_string.h"
#include "common/temp_folder.h"
#include "common/unique_handles.h"
#include "uninstall/targets.h"

#include <cstdio>

namespace {

std::wstring ownPath() {
  return systemString([](wchar_t* buffer, DWORD capacity) {
    return GetModuleFileNameW(nullptr, buffer, capacity);
  });
}

// A copy folder followed by "k-nolva-uninstall-<unique>.exe": the pattern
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

// Puts this program into the first folder that takes it, hidden; empty when
// none does.
std::wstring copyOfSelf(const std::wstring& self) {
  for (const std::wstring& folder : uninstallerCopyFolders())
    for (unsigned attempt = 0; attempt < 20; ++attempt) {
      std::wstring name = tempCopyName(folder, attempt);
      if (CopyFileW(self.c_str(), name.c_str(), TRUE)) {
        (void)SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
        return name;
      }
    }
  return {};
}

// Starts the copy and waits for it; its exit code, ExitFailed when it
// cannot be read. False when it cannot be started.
bool runCopy(const std::wstring& copy, std::span<wchar_t* const> args, std::uint32_t& copyCode) {
  std::wstring commandLine = quoted(copy);
  for (const wchar_t* arg : args)
    commandLine += L" " + quoted(arg);
  commandLine += std::wstring(L" ") + TempCopyMarker;
  // Neither process may keep the install directory open as its working folder.
  const std::wstring folder = copy.substr(0, copy.rfind(L'\\') + 1);
  (void)SetCurrentDirectoryW(folder.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &started))
    return false;
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  // The copy's dialog takes over from this process, which the user started.
  (void)AllowSetForegroundWindow(started.dwProcessId);
  DWORD code = ExitFailed;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code))
    code = ExitFailed;
  copyCode = code;
  return true;
}

bool isAnythingStillInstalled() {
  const ComApartment apartment; // the desktop link is read through COM
  return isAnythingInstalled(resolveUninstallTargets());
}

} // namespace

std::uint32_t firstRunExitCode(std::uint32_t copyCode, bool anythingInstalled) {
  constexpr std::uint32_t Succeeded = ExitSucceeded, Failed = ExitFailed, Cancelled = ExitCancelled;
  if (copyCode == Succeeded)
    return anythingInstalled ? Failed : Succeeded;
  return copyCode == Cancelled ? Cancelled : Failed;
}

bool runFromTempCopy(std::span<wchar_t* const> args, std::uint32_t& exitCode) {
  const std::wstring self = ownPath();
  const std::wstring copy = self.empty() ? std::wstring() : copyOfSelf(self);
  if (copy.empty())
    return false;
  std::uint32_t copyCode = ExitFailed;
  const bool ran = runCopy(copy, args, copyCode);
  // Its image is free once it has ended; a copy still held stays for the
  // setup's clean-up.
  (void)DeleteFileW(copy.c_str());
  if (ran)
    exitCode = firstRunExitCode(copyCode, copyCode == ExitSucceeded && isAnythingStillInstalled());
  return ran;
}

bool removeUninstallerFile(const std::wstring& path, std::wstring& movedTo) {
  movedTo.clear();
  if (DeleteFileW(path.c_str()))
    return true;
  for (const std::wstring& folder : uninstallerCopyFolders())
    for (unsigned attempt = 0; attempt < 20; ++attempt) {
      std::wstring name = tempCopyName(folder, attempt);
      if (MoveFileExW(path.c_str(), name.c_str(), 0)) {
        (void)SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
        movedTo = std::move(name);
        return true;
      }
    }
  return false;
}

bool restoreUninstallerFile(const std::wstring& path, const std::wstring& movedTo) {
  const std::wstring self = movedTo.empty() ? ownPath() : std::wstring();
  const bool restored = movedTo.empty()
                            ? !self.empty() && CopyFileW(self.c_str(), path.c_str(), TRUE)
                            : MoveFileExW(movedTo.c_str(), path.c_str(), 0) != FALSE;
  if (restored) // the copies are hidden; the installed file is not
    (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return restored;
}
