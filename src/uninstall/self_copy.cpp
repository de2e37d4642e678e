// Running from a copy in the temp folder, so the install directory, this
// program's own folder, can be removed.
#include "uninstall/self_copy.h"

#include "common/exit_code.h"
#include "common/pause.h"
#include "common/system_string.h"
#include "common/temp_folder.h"
#include "common/unique_handles.h"
#include "uninstall/targets.h"

#include <cstdio>
#include <cwchar>
#include <string_view>

namespace {

// How long a reaper tries to delete the first run's file after it ended.
constexpr int ReapPasses = 50;
constexpr std::uint32_t ReapPauseMs = 100;

// A handle value as handleArgument writes it; null when it is not one.
HANDLE handleFrom(const wchar_t* text) {
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 10);
  if (end == text || *end != L'\0')
    return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// The folder of `path`, with its trailing backslash.
std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.rfind(L'\\') + 1);
}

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

// This process, for the copy to wait on once it is done: a handle that the
// copy inherits, which no later process can take over as a process id could.
UniqueHandle inheritableSelf() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE, TRUE, 0))
    return {};
  return UniqueHandle(self);
}

std::wstring handleArgument(const wchar_t* prefix, HANDLE handle) {
  return prefix + std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// Starts `image` with `commandLine`, handing it the inheritable handles.
UniqueHandle startInheriting(const std::wstring& image, std::wstring commandLine,
                             const std::wstring& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.c_str(), &startup, &started))
    return {};
  const UniqueHandle thread(started.hThread);
  return UniqueHandle(started.hProcess);
}

// Starts the copy and waits for it; its exit code, ExitFailed when it
// cannot be read. False when it cannot be started.
bool runCopy(const std::wstring& copy, std::span<wchar_t* const> args, std::uint32_t& copyCode) {
  const UniqueHandle self = inheritableSelf();
  std::wstring commandLine = quoted(copy);
  for (const wchar_t* arg : args)
    commandLine += L" " + quoted(arg);
  commandLine += std::wstring(L" ") + TempCopyMarker;
  if (self.valid())
    commandLine += L" " + handleArgument(FirstRunArgument, self.get());
  // Neither process may keep the install directory open as its working folder.
  const std::wstring folder = folderOf(copy);
  (void)SetCurrentDirectoryW(folder.c_str());
  const UniqueHandle process = startInheriting(copy, commandLine, folder);
  if (!process.valid())
    return false;
  // The copy's dialog takes over from this process, which the user started.
  (void)AllowSetForegroundWindow(GetProcessId(process.get()));
  DWORD code = ExitFailed;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code))
    code = ExitFailed;
  copyCode = code;
  return true;
}

bool isHiddenCopy(const std::wstring& path) {
  const std::wstring name = path.substr(path.rfind(L'\\') + 1);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return name.starts_with(L"k-nolva-uninstall-") && name.ends_with(L".exe") &&
         attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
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

void reapMovedUninstaller(std::span<wchar_t* const> args, const std::wstring& moved) {
  // Moved into the temp folder, it stays for the temp folder's clean-ups.
  if (moved.empty() || !copiesThereAreHidden(folderOf(moved)))
    return;
  HANDLE firstRun = nullptr;
  for (const wchar_t* arg : args)
    if (std::wstring_view(arg).starts_with(FirstRunArgument))
      firstRun = handleFrom(arg + std::wcslen(FirstRunArgument));
  const std::wstring self = ownPath();
  // From the temp folder only: a reaper's own file stays where it runs from,
  // which must be where leftovers may be.
  if (!firstRun || self.empty() || copiesThereAreHidden(folderOf(self)))
    return;
  const std::wstring commandLine = quoted(self) + L" " + ReapArgument + L" " +
                                   handleArgument(L"", firstRun) + L" " + quoted(moved);
  (void)startInheriting(self, commandLine, folderOf(self));
}

bool reapIfAsked(std::span<wchar_t* const> args) {
  if (args.size() != 4 || std::wcscmp(args[1], ReapArgument) != 0)
    return false;
  const UniqueHandle firstRun(handleFrom(args[2]));
  const std::wstring moved = args[3];
  if (!firstRun.valid() || WaitForSingleObject(firstRun.get(), INFINITE) != WAIT_OBJECT_0 ||
      !isHiddenCopy(moved))
    return true;
  // The image of a process that has just ended may be let go a moment later.
  for (int pass = 0;
       pass < ReapPasses && !DeleteFileW(moved.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND;
       ++pass)
    pauseFor(ReapPauseMs);
  return true;
}
