// Every page of the wizard and of the uninstaller's dialog, as this
// machine draws them, saved beside the report.
#include "capture.h"
#include "dialog_driver.h"
#include "kit.h"

#include "common/known_folders.h"
#include "common/product.h"

#include <tlhelp32.h>

#include <algorithm>

namespace {

enum class Page { Confirmation, Progress, Success, Failure };

bool shows(const DialogPage& page, Page which) {
  switch (which) {
  case Page::Confirmation:
    return page.button(100) != nullptr;
  case Page::Progress: // part-way: the preview pauses there
    return page.hasProgressBar && page.progressPos > 45 && page.progressPos < 90;
  case Page::Success:
    return page.hasVerification;
  case Page::Failure:
    return !page.hasVerification && !page.hasProgressBar && page.button(IDCLOSE) != nullptr;
  }
  return false;
}

// The started process and every process it started, and they theirs (the
// uninstaller shows its dialog from a copy of itself). Read from the process
// list: Wine answers no question about a job's members.
std::vector<DWORD> familyOf(DWORD root) {
  std::vector<PROCESSENTRY32W> processes;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more =
           snapshot.get() != INVALID_HANDLE_VALUE && Process32FirstW(snapshot.get(), &entry);
       more; more = Process32NextW(snapshot.get(), &entry))
    processes.push_back(entry);
  std::vector<DWORD> family = {root};
  for (std::size_t i = 0; i < family.size(); ++i)
    for (const PROCESSENTRY32W& process : processes)
      if (process.th32ParentProcessID == family[i] && process.th32ProcessID != root)
        family.push_back(process.th32ProcessID);
  return family;
}

struct Search {
  std::vector<DWORD> family;
  HWND found = nullptr;
};

// The visible dialog of the started process or one of its children.
HWND dialogOf(const StartedJob& started) {
  Search search{familyOf(started.processId)};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(context);
        wchar_t name[16] = {};
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        if (IsWindowVisible(window) && GetClassNameW(window, name, 16) &&
            std::wstring(name) == L"#32770" &&
            std::find(search.family.begin(), search.family.end(), id) != search.family.end())
          search.found = window;
        return search.found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to two minutes (a first window under Wine is slow) for `which` to show; null when it
// never does.
HWND waitForPage(const StartedJob& started, Page which) {
  for (int waited = 0; waited < 120000; waited += 50) {
    if (HWND dialog = dialogOf(started); dialog && shows(readPage(dialog), which))
      return dialog;
    if (WaitForSingleObject(started.process.get(), 0) != WAIT_TIMEOUT)
      return nullptr; // ended, or never started
    Sleep(50);
  }
  return nullptr;
}

// One picture: a case of the report.
KitCase shoot(const StartedJob& started, Page which, const KitFolders& folders,
              const std::string& name, HWND& dialog) {
  KitCase shot{name + ".png", Outcome::Passed, {}, 0};
  dialog = started.process.valid() ? waitForPage(started, which) : nullptr;
  if (!dialog) {
    shot.outcome = Outcome::Failed;
    shot.message = "the page never showed";
  } else {
    Sleep(300); // let it paint
    std::wstring why;
    if (!captureWindow(dialog, folders.results + L"\\" + wide(name) + L".png", why)) {
      shot.outcome = Outcome::Failed;
      shot.message = "could not be captured: " + utf8(why);
    }
  }
  say(L"  " + std::wstring(shot.outcome == Outcome::Passed ? L"ok     " : L"FAILED ") +
      wide(shot.name) + (shot.message.empty() ? L"" : L": " + wide(shot.message)));
  return shot;
}

void wizardPages(const KitFolders& folders, std::vector<KitCase>& cases) {
  StartedJob wizard = startInJob(quoted(folders.bin + L"\\wizard_preview.exe"));
  HWND dialog = nullptr;
  cases.push_back(shoot(wizard, Page::Confirmation, folders, "wizard-1-confirmation", dialog));
  if (dialog)
    clickButton(dialog, 100);
  cases.push_back(shoot(wizard, Page::Progress, folders, "wizard-2-progress", dialog));
  cases.push_back(shoot(wizard, Page::Success, folders, "wizard-3-success", dialog));
  if (dialog) {
    setVerification(dialog, false); // k-nolva need not start
    clickButton(dialog, IDCLOSE);
  }
  (void)WaitForSingleObject(wizard.process.get(), 30000);
}

void uninstallerPages(const KitFolders& folders, std::vector<KitCase>& cases) {
  StartedJob uninstaller = startInJob(quoted(existingInstallDir() + L"\\" + UninstallerName));
  HWND dialog = nullptr;
  cases.push_back(
      shoot(uninstaller, Page::Confirmation, folders, "uninstall-1-confirmation", dialog));
  if (dialog)
    clickButton(dialog, 100);
  cases.push_back(shoot(uninstaller, Page::Failure, folders, "uninstall-2-outcome", dialog));
  if (dialog)
    clickButton(dialog, IDCLOSE);
  (void)WaitForSingleObject(uninstaller.process.get(), 30000);
}

// The failure page: a k-nolva that will not close stops the install.
void failurePage(const KitFolders& folders, std::vector<KitCase>& cases) {
  const std::wstring ready = folders.work + L"\\pictures-ready.txt";
  StartedJob standin = startInJob(quoted(folders.kit + L"\\standin\\KNolva.exe") +
                                  L" --ignore-close --exit-after 60000 --ready " + quoted(ready));
  for (int waited = 0;
       GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES && waited < 30000;
       waited += 100)
    Sleep(100);
  StartedJob wizard = startInJob(quoted(folders.bin + L"\\wizard_preview.exe"));
  HWND dialog = waitForPage(wizard, Page::Confirmation);
  if (dialog)
    clickButton(dialog, 100);
  cases.push_back(shoot(wizard, Page::Failure, folders, "wizard-4-failure", dialog));
  if (dialog)
    clickButton(dialog, IDCLOSE);
  (void)WaitForSingleObject(wizard.process.get(), 30000);
}

} // namespace

std::vector<KitCase> takePictures(const KitFolders& folders, const std::wstring& noDesktop) {
  std::vector<KitCase> cases;
  if (!noDesktop.empty()) {
    // Each picture the pages below take, by name.
    for (const char* name : {"wizard-1-confirmation", "wizard-2-progress", "wizard-3-success",
                             "uninstall-1-confirmation", "uninstall-2-outcome", "wizard-4-failure"})
      cases.push_back({std::string(name) + ".png", Outcome::Skipped,
                       "no desktop to draw on: " + utf8(noDesktop)});
    say(L"Pictures: skipped, no desktop to draw on.");
    return cases;
  }
  say(L"Pictures of every page, into " + folders.results + L":");
  wizardPages(folders, cases);
  uninstallerPages(folders, cases);
  failurePage(folders, cases);
  return cases;
}
