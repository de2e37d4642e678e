// The road a user's machine takes: install, update over a running k-nolva,
// remove; each by the real programs, silently.
#include "footprint.h"
#include "kit.h"

#include "common/known_folders.h"
#include "common/product.h"

#include <chrono>
#include <functional>

namespace {

constexpr DWORD SetupTimeoutMs = 10 * 60 * 1000;

std::wstring displayVersion() {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr,
                   value, &size) != ERROR_SUCCESS)
    return {};
  return value;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs one program of the road; an empty text when it exited with 0.
std::wstring run(const std::wstring& commandLine, const std::wstring& log) {
  const Finished finished = runInJob(commandLine, {}, log, SetupTimeoutMs);
  if (!finished.started)
    return L"could not start " + commandLine;
  if (finished.timedOut)
    return commandLine + L" did not end within 10 minutes";
  if (finished.exitCode != 0)
    return commandLine + L" exited with " + std::to_wstring(finished.exitCode);
  return {};
}

KitCase timed(const char* name, const std::function<std::wstring()>& step) {
  const auto start = std::chrono::steady_clock::now();
  const std::wstring fault = step();
  KitCase result{name, fault.empty() ? Outcome::Passed : Outcome::Failed, utf8(fault)};
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  say(std::wstring(L"  ") + (fault.empty() ? L"ok    " : L"FAILED ") + wide(name) +
      (fault.empty() ? L"" : L": " + fault));
  return result;
}

std::wstring installed(const std::wstring& version) {
  const std::wstring dir = existingInstallDir();
  if (!exists(dir + L"\\" + MainExecutableName) || !exists(dir + L"\\" + UninstallerName))
    return L"KNolva.exe or Uninstall.exe is missing from " + dir;
  if (displayVersion() != version)
    return L"the uninstall entry shows version \"" + displayVersion() + L"\", not " + version;
  return {};
}

// The installed KNolva.exe, started so that it reports its window and each
// WM_CLOSE; null when it is not the stand-in (it never reports ready).
StartedJob startInstalledStandin(const KitFolders& folders) {
  const std::wstring ready = folders.work + L"\\road-ready.txt";
  const std::wstring command = quoted(existingInstallDir() + L"\\" + MainExecutableName) +
                               L" --record " + quoted(folders.work + L"\\road-record.txt") +
                               L" --ready " + quoted(ready) + L" --exit-after 120000";
  StartedJob started = startInJob(command);
  for (int waited = 0; started.process.valid() && !exists(ready) && waited < 30000; waited += 100)
    Sleep(100);
  if (!exists(ready))
    started = StartedJob{};
  return started;
}

std::wstring closedByTheUpdate(StartedJob& standin, const KitFolders& folders) {
  if (WaitForSingleObject(standin.process.get(), 10000) != WAIT_OBJECT_0)
    return L"the running k-nolva was still running after the update";
  DWORD code = 1;
  (void)GetExitCodeProcess(standin.process.get(), &code);
  if (code != 0)
    return L"the running k-nolva ended with " + std::to_wstring(code) + L", not by WM_CLOSE";
  UniqueFile record(CreateFileW((folders.work + L"\\road-record.txt").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  char text[8192] = {};
  DWORD read = 0;
  if (!record.valid() || !ReadFile(record.get(), text, sizeof text - 1, &read, nullptr) ||
      std::string(text, read).find("WM_CLOSE") == std::string::npos)
    return L"the running k-nolva recorded no WM_CLOSE";
  return {};
}

} // namespace

std::vector<KitCase> runRoad(const KitPlan& plan, const KitFolders& folders,
                             const std::wstring& noDesktop) {
  say(L"The road: install " + plan.version + L", update to " + plan.nextVersion +
      L" while k-nolva runs, remove.");
  std::vector<KitCase> cases;
  cases.push_back(timed("a silent install", [&] {
    std::wstring fault = run(quoted(folders.bin + L"\\k-nolva-setup.exe") + L" /S",
                             folders.results + L"\\road-install.log");
    return fault.empty() ? installed(plan.version) : fault;
  }));
  // The update asks k-nolva's window to close: without a desktop it has none.
  StartedJob standin = noDesktop.empty() ? startInstalledStandin(folders) : StartedJob{};
  cases.push_back(timed("a silent update to the next version", [&] {
    std::wstring fault = run(quoted(folders.bin + L"\\k-nolva-setup-next.exe") + L" /S",
                             folders.results + L"\\road-update.log");
    return fault.empty() ? installed(plan.nextVersion) : fault;
  }));
  if (standin.process.valid())
    cases.push_back(timed("the update closes the running k-nolva",
                          [&] { return closedByTheUpdate(standin, folders); }));
  else if (!noDesktop.empty())
    cases.push_back({"the update closes the running k-nolva", Outcome::Skipped,
                     "no desktop to draw on: " + utf8(noDesktop)});
  else
    cases.push_back({"the update closes the running k-nolva", Outcome::Skipped,
                     "the installed KNolva.exe is not the stand-in application (it never said "
                     "it was ready), so the handshake cannot be watched"});
  cases.push_back(timed("a silent removal", [&] {
    std::wstring fault = run(quoted(existingInstallDir() + L"\\" + UninstallerName) + L" /S",
                             folders.results + L"\\road-remove.log");
    for (const std::wstring& piece : installedPieces())
      fault += (fault.empty() ? L"left: " : L"; ") + piece;
    return fault;
  }));
  return cases;
}
