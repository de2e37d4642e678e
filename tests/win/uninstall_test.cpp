// The real Uninstall.exe, installed by the real setup and started as Windows
// would start it: the prefix's files and HKEY_CURRENT_USER afterwards are
// compared with their state before the install.
#include "uninstall_fixture.h"

#include "held_install_lock.h"

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

std::vector<std::wstring> namesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (search.valid())
    do
      if (std::wstring name = entry.cFileName; name != L"." && name != L"..")
        names.push_back(std::move(name));
    while (FindNextFileW(search.get(), &entry));
  return names;
}

// The failure page over `held`, all left: the heading, `named` of them, the
// count of the rest, and its Close button on the screen.
void expectManyLeftPage(const DialogPage& page, const std::set<std::wstring>& held,
                        std::size_t named) {
  const DialogButton* close = page.button(IDCLOSE);
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT inside{};
  EXPECT_TRUE(close && IntersectRect(&inside, &close->onScreen, &screen) &&
              EqualRect(&inside, &close->onScreen))
      << "Close at " << (close ? close->onScreen.top : -1) << ".."
      << (close ? close->onScreen.bottom : -1) << " on a screen " << screen.bottom << " high";

  const std::wstring heading = say(said::LeftBehind);
  EXPECT_TRUE(page.content.starts_with(heading)) << utf8(page.content);
  std::vector<std::wstring> lines;
  for (std::size_t at = heading.size(), end = 0; at <= page.content.size(); at = end + 1) {
    end = std::min(page.content.find(L'\n', at), page.content.size());
    lines.push_back(page.content.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), named + 1) << utf8(page.content);
  const std::set<std::wstring> names(lines.begin(), lines.end() - 1);
  EXPECT_EQ(names.size(), named);
  for (const std::wstring& name : names)
    EXPECT_TRUE(held.contains(name)) << utf8(name);
  EXPECT_EQ(lines.back(),
            say(said::MoreBefore) + std::to_wstring(held.size() - named) + say(said::MoreAfter));
}

TEST_F(Uninstall, SilentRemovalLeavesTheUserAsBeforeTheInstall) {
  // Windows' list of programs runs QuietUninstallString for a silent removal.
  // Wine's client runs UninstallString only, so it is given the quiet one.
  const auto throughWinesClient = [] {
    wchar_t quiet[1024];
    DWORD bytes = sizeof quiet;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"QuietUninstallString", RRF_RT_REG_SZ,
                           nullptr, quiet, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, UninstallKey, L"UninstallString", REG_SZ, quiet, bytes),
        ERROR_SUCCESS);
    return runAndWait(L"uninstaller.exe --remove k-nolva");
  };
  const auto directly = [this] { return runAndWait(inQuotes(uninstaller_) + L" /S"); };
  const struct {
    const char* road;
    std::function<DWORD()> uninstall;
  } roads[] = {{"Wine's own uninstaller client", throughWinesClient},
               {"Uninstall.exe /S", directly}};

  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    const Snapshot before = snapshot();
    install();
    expectInstalled();
    EXPECT_EQ(road.uninstall(), 0u);
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

// Asking whether anything is installed makes none of the folders it looks
// in: a user without a Start-menu Programs folder or a desktop keeps it so.
TEST_F(Uninstall, NothingInstalledMakesNoFolder) {
  const auto parentOf = [](const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); };
  const std::wstring folders[] = {parentOf(startMenuLink_), parentOf(desktopLink_),
                                  parentOf(installDir_)};
  for (const std::wstring& folder : folders) {
    if (isLink(folder))
      removeUnixSymlink(folder);
    removeTree(folder);
    ASSERT_FALSE(fileExists(folder)) << utf8(folder);
  }
  const Snapshot before = snapshot();
  EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 0u);
  for (const std::wstring& folder : folders)
    EXPECT_FALSE(fileExists(folder)) << utf8(folder);
  EXPECT_EQ(differences(before, snapshot()), "");
  for (const std::wstring& folder : folders)
    CreateDirectoryW(folder.c_str(), nullptr);
}

TEST_F(Uninstall, KeepsWhatIsNotOurs) {
  install();
  // The user's own desktop file of our name, leading elsewhere.
  writeLink(desktopLink_, L"C:\\windows\\notepad.exe");
  // Links inside the install directory to a folder and a file outside it.
  const std::wstring outside = work_ + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  writeFileBytes(outside + L"\\precious.txt", bytesOf("the user's"));
  makeUnixSymlink(outside, installDir_ + L"\\linked-folder");
  makeUnixSymlink(outside + L"\\precious.txt", installDir_ + L"\\linked-file.txt");
  ASSERT_TRUE(fileExists(installDir_ + L"\\linked-folder\\precious.txt"));

  const DWORD code = runAndWait(inQuotes(uninstaller_) + L" /S");
  EXPECT_TRUE(fileExists(outside + L"\\precious.txt"));
  EXPECT_EQ(linkTarget(desktopLink_), L"C:\\windows\\notepad.exe");
  EXPECT_FALSE(fileExists(exe_));
  EXPECT_FALSE(fileExists(startMenuLink_));
  EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
  // Windows removes the links themselves. Wine can do so for neither without
  // touching the target (it does not even flag the one to a file as a link),
  // so there they are left and reported, with the uninstaller and its entry.
  if (fileExists(installDir_ + L"\\linked-folder") ||
      fileExists(installDir_ + L"\\linked-file.txt")) {
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
  } else {
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_FALSE(hkcuKeyExists(UninstallKey));
  }
}

// A Start-menu file of our name that leads elsewhere is the user's own, with
// k-nolva installed or without it.
TEST_F(Uninstall, KeepsAStartMenuLinkOfTheUsersOwn) {
  const struct {
    const char* what;
    bool installed;
  } rows[] = {{"over an install", true}, {"alone", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Snapshot before = snapshot();
    if (row.installed)
      install();
    writeLink(startMenuLink_, L"C:\\windows\\notepad.exe");
    const Snapshot withLink = snapshot();

    EXPECT_EQ(runAndWait(inQuotes(row.installed ? uninstaller_ : built_) + L" /S"), 0u);
    EXPECT_EQ(linkTarget(startMenuLink_), L"C:\\windows\\notepad.exe");
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_FALSE(hkcuKeyExists(UninstallKey));
    if (!row.installed) {
      EXPECT_EQ(differences(withLink, snapshot()), "");
    }
    ASSERT_TRUE(DeleteFileW(startMenuLink_.c_str()));
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

TEST_F(Uninstall, RefusesAnInstallFolderThatLeadsElsewhere) {
  install();
  const std::wstring elsewhere = work_ + L"\\elsewhere";
  ASSERT_TRUE(MoveFileW(installDir_.c_str(), elsewhere.c_str()));
  makeUnixSymlink(elsewhere, installDir_);
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 1u);
  EXPECT_TRUE(fileExists(elsewhere + L"\\KNolva.exe"));
  EXPECT_TRUE(fileExists(elsewhere + L"\\Uninstall.exe"));
  EXPECT_EQ(differences(before, snapshot()), "");
}

// The setup keeps to the same rule: it installs nothing through a k-nolva
// folder that leads elsewhere, and its failure page says why.
TEST_F(Uninstall, TheSetupRefusesAnInstallFolderThatLeadsElsewhere) {
  const std::wstring elsewhere = work_ + L"\\elsewhere";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  writeFileBytes(elsewhere + L"\\mine.txt", bytesOf("the user's"));
  CreateDirectoryW(installDir_.substr(0, installDir_.rfind(L'\\')).c_str(), nullptr);
  makeUnixSymlink(elsewhere, installDir_);
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 1u);
  SKIP_WITHOUT_DESKTOP();
  const UniqueHandle wizard(startProcess(inQuotes(setup_)));
  HWND dialog = waitForDialog(say(said::SetupTitle), wizard.get());
  ASSERT_NE(dialog, nullptr);
  clickButton(dialog, 100); // Install
  ASSERT_TRUE(waitForInstruction(dialog, say(said::InstallFailed)));
  EXPECT_EQ(readPage(dialog).content, say(said::InstallFolderIsALink) + installDir_);
  clickButton(dialog, IDCLOSE);
  ASSERT_EQ(WaitForSingleObject(wizard.get(), 30000), WAIT_OBJECT_0);

  EXPECT_EQ(namesIn(elsewhere), std::vector<std::wstring>{L"mine.txt"});
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(Uninstall, ARunningKNolvaThatWillNotCloseStopsEverything) {
  SKIP_WITHOUT_DESKTOP(); // k-nolva's window is asked to close
  install();
  const std::wstring ready = work_ + L"\\ready";
  UniqueHandle product(
      startProcess(inQuotes(exe_) + L" --ignore-close --ready " + inQuotes(ready)));
  ASSERT_TRUE(waitForFile(ready));
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 1u);
  EXPECT_EQ(differences(before, snapshot()), "");
  TerminateProcess(product.get(), 0);
  WaitForSingleObject(product.get(), 10000);
}

TEST_F(Uninstall, AHeldFileIsLeftAndASecondRunFinishes) {
  const Snapshot before = snapshot();
  install();
  {
    // Held as a program holds its open files: no one may delete it meanwhile.
    const UniqueFile held(CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 1u);
    EXPECT_TRUE(fileExists(exe_));
    // What a second run needs stays; the rest is gone.
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
    EXPECT_FALSE(fileExists(startMenuLink_));
    EXPECT_FALSE(fileExists(desktopLink_));
    EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
  }
  EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(Uninstall, NothingInstalledIsACleanNoOp) {
  SKIP_WITHOUT_DESKTOP(); // the running k-nolva has a window
  // A k-nolva of someone else's is running: it is not asked to close.
  const std::wstring ready = work_ + L"\\ready", record = work_ + L"\\record.txt";
  UniqueHandle product(startProcess(inQuotes(harnessPath("KNOLVA_STANDIN_EXE")) + L" --record " +
                                    inQuotes(record) + L" --ready " + inQuotes(ready)));
  ASSERT_TRUE(waitForFile(ready));
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
  EXPECT_EQ(readTextFile(record).find(L"WM_CLOSE"), std::wstring::npos);
  TerminateProcess(product.get(), 0);
  WaitForSingleObject(product.get(), 10000);
}

TEST_F(Uninstall, InstallingAgainIsAFirstInstall) {
  install();
  ASSERT_TRUE(DeleteFileW(desktopLink_.c_str())); // an update would not bring it back
  ASSERT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
  WIN32_FIND_DATAW match;
  ASSERT_TRUE(
      UniqueFind(FindFirstFileW((tempFolder() + L"k-nolva-uninstall-*.exe").c_str(), &match))
          .valid());

  install();
  expectInstalled();
  // The setup's start deletes the uninstaller's temporary copies.
  EXPECT_FALSE(
      UniqueFind(FindFirstFileW((tempFolder() + L"k-nolva-uninstall-*.exe").c_str(), &match))
          .valid());
}

// The user's SID as text.
std::wstring currentUserSidText() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  const UniqueHandle token(raw);
  std::vector<std::uint64_t> buffer(64);
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer.data(),
                                  static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &size));
  UniqueLocalMemory<wchar_t*> text;
  EXPECT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.put()));
  return text.valid() ? text.get() : L"";
}

// Objects any account may make, held by another program under the names an
// earlier lock took: the user's own name, and the one every user shared
// whose SID could not be read. The setup and the uninstaller go on as if
// nothing were there.
TEST_F(Uninstall, ObjectsUnderTheNamesOfAnEarlierLockChangeNothing) {
  const std::wstring names[] = {L"Global\\k-nolva-install-" + currentUserSidText(),
                                L"Global\\k-nolva-install-"};
  const struct {
    const char* kind;
    HANDLE (*make)(const std::wstring& name);
  } kinds[] = {
      {"an event",
       [](const std::wstring& name) { return CreateEventW(nullptr, TRUE, FALSE, name.c_str()); }},
      {"a semaphore",
       [](const std::wstring& name) { return CreateSemaphoreW(nullptr, 0, 1, name.c_str()); }},
      {"a mutex, held",
       [](const std::wstring& name) { return CreateMutexW(nullptr, TRUE, name.c_str()); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    std::vector<UniqueHandle> squatters;
    for (const std::wstring& name : names) {
      squatters.emplace_back(kind.make(name));
      ASSERT_TRUE(squatters.back().valid()) << utf8(name);
    }
    const Snapshot before = snapshot();
    install();
    expectInstalled();
    EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

TEST_F(UninstallDialog, CancelRemovesNothing) {
  install();
  const Snapshot before = snapshot();
  const std::pair<const char*, std::function<void(HWND)>> ways[] = {
      {"Cancel button", [](HWND dialog) { clickButton(dialog, IDCANCEL); }},
      {"close box", [](HWND dialog) { pressCloseBox(dialog); }},
  };
  for (const auto& [way, leave] : ways) {
    SCOPED_TRACE(way);
    HWND dialog = startConfirmed();
    leave(dialog);
    EXPECT_EQ(exitCode(), 2u);
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

TEST_F(UninstallDialog, ConfirmingRemoves) {
  const Snapshot before = snapshot();
  install();
  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::Removed)));
  const DialogPage page = readPage(dialog);
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  EXPECT_EQ(page.buttons.size(), 1u);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(UninstallDialog, AFailureNamesWhatIsLeft) {
  install();
  const UniqueFile held(
      CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  HWND dialog = startConfirmed();
  const HICON appIcon = readPage(dialog).icon;
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::NotRemovedCompletely)));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.content, say(said::LeftBehind) + exe_);
  EXPECT_NE(page.icon, nullptr); // the stock error icon, not ours
  EXPECT_NE(page.icon, appIcon);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 1u);
}

// With more left than a page can list, ten at most are named (fewer when
// their paths are long) and the rest counted, and the page, Close button
// included, stays on the screen.
TEST_F(UninstallDialog, AFailureWithManyLeftNamesTenAndCountsTheRest) {
  const struct {
    const char* what;
    std::size_t pathLength; // 0: as short as they come
    std::size_t named;
  } rows[] = {{"short paths", 0, 10}, {"paths of 264 characters", 264, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    install();
    const std::wstring folder = installDir_ + L"\\held";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::vector<UniqueFile> held;
    std::set<std::wstring> heldPaths;
    for (int i = 0; i < 120; ++i) {
      std::wstring path = folder + L"\\file-" + std::to_wstring(i) + L".dat";
      if (path.size() < row.pathLength)
        path.insert(folder.size() + 1, row.pathLength - path.size(), L'f');
      writeFileBytes(path, bytesOf("in use"));
      held.emplace_back(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.back().valid());
      heldPaths.insert(path);
    }
    HWND dialog = startConfirmed();
    clickButton(dialog, RemoveButton);
    ASSERT_TRUE(waitForInstruction(dialog, say(said::NotRemovedCompletely), StartBudgetMs));
    expectManyLeftPage(readPage(dialog), heldPaths, row.named);
    clickButton(dialog, IDCLOSE);
    EXPECT_EQ(exitCode(), 1u);
    held.clear();
    ASSERT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
  }
}

// Another run (here, this test) holds the install lock: the question shows
// all the same, and the wait for the other run is on the progress page.
// Still held after the uninstaller's 30 seconds, it says that another run is
// active, under a headline that claims no failed removal, and nothing goes.
TEST_F(UninstallDialog, AnotherRunHoldingTheLockIsNamedAndNothingGoes) {
  install();
  const Snapshot before = snapshot();
  std::optional<HeldInstallLock> held(std::in_place);

  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::Removing)));
  EXPECT_TRUE(readPage(dialog).hasProgressBar);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::NotStartedRemoving), StartBudgetMs));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.content, say(said::AnotherRun));
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 1u);
  held.reset();
  EXPECT_EQ(differences(before, snapshot()), "");
}

// Let go while the uninstaller waits on its progress page, the lock is taken
// and the removal goes on to the end.
TEST_F(UninstallDialog, AnotherRunThatEndsMeanwhileIsWaitedFor) {
  const Snapshot before = snapshot();
  install();
  std::optional<HeldInstallLock> held(std::in_place);

  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::Removing)));
  EXPECT_TRUE(fileExists(exe_));
  held.reset();
  ASSERT_TRUE(waitForInstruction(dialog, say(said::Removed), StartBudgetMs));
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

// A folder where the lock file goes is no other run, and no wait mends it:
// the page names the file and what to do, under the headline that nothing
// was tried, and nothing goes; nor does it silently.
TEST_F(UninstallDialog, ALockThatCannotBeMadeIsNamedAndNothingGoes) {
  install();
  const std::wstring squatter = installLockPath();
  ASSERT_TRUE(CreateDirectoryW(squatter.c_str(), nullptr));
  const std::shared_ptr<void> removed(nullptr, [&](void*) { RemoveDirectoryW(squatter.c_str()); });
  const Snapshot before = snapshot();

  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::NotStartedRemoving)));
  EXPECT_EQ(readPage(dialog).content, sayAround(said::LockInTheWay, {squatter}));
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 1u);
  EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 1u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(UninstallDialog, NothingInstalledSaysSo) {
  HWND dialog = start(inQuotes(built_));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.instruction, say(said::NotInstalled));
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
}

} // namespace
