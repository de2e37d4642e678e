// A real-shaped k-nolva through its whole life, for a user whose machine
// already holds other programs: install, update, uninstall by every road,
// with files and folders held, links leading out, and a setup or a second
// setup started while another run works. Afterwards the user's files and
// HKEY_CURRENT_USER equal their state before, byte for byte.
#include "lifecycle_fixture.h"

#include <set>

namespace {

TEST_F(Lifecycle, EveryRoadOfRemovalLeavesTheUserAsBefore) {
  const auto throughWinesClient = [this] {
    // Wine's client runs UninstallString only, so it is given the quiet one.
    const std::wstring quiet = quietUninstallString();
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, UninstallKey, L"UninstallString", REG_SZ,
                              quiet.c_str(), static_cast<DWORD>((quiet.size() + 1) * 2)),
              ERROR_SUCCESS);
    return runAndWait(L"uninstaller.exe --remove k-nolva");
  };
  const auto silently = [this] { return runAndWait(inQuotes(uninstaller_) + L" /S"); };
  const auto throughTheDialog = [this] {
    HWND dialog = startConfirmed();
    clickButton(dialog, RemoveButton);
    EXPECT_TRUE(waitForInstruction(dialog, say(said::Removed)));
    clickButton(dialog, IDCLOSE);
    return exitCode();
  };
  const struct {
    const char* road;
    std::function<DWORD()> uninstall;
  } roads[] = {{"Uninstall.exe /S", silently},
               {"Wine's own uninstaller client", throughWinesClient},
               {"the dialog", throughTheDialog}};

  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    install();
    EXPECT_EQ(wrongInInstall(), "");
    // An application marks some of its files read-only.
    SetFileAttributesW((installDir_ + L"\\data\\settings.default.ini").c_str(),
                       FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(road.uninstall(), 0u);
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_EQ(changedSinceStart(), "");
  }
}

TEST_F(Lifecycle, AnUpdateKeepsWhatTheNewVersionDropsAndTheUninstallTakesAll) {
  const Bytes exe = readFileBytes(harnessPath("KNOLVA_STANDIN_EXE"));
  const Bytes uninstaller = readFileBytes(built_);
  const std::vector<TestFile> v1 = {{"KNolva.exe", exe},
                                    {"Uninstall.exe", uninstaller},
                                    {"a.txt", bytesOf("a, version 1")},
                                    {"b.txt", bytesOf("b, only in version 1")},
                                    {"sub/c.txt", bytesOf("c")}};
  const std::vector<TestFile> v2 = {{"KNolva.exe", exe},
                                    {"Uninstall.exe", uninstaller},
                                    {"a.txt", bytesOf("a, version 2")},
                                    {"sub/deeper/d.txt", bytesOf("d, new in version 2")}};
  ASSERT_EQ(runAndWait(inQuotes(setupWithPayload(packageOf(v1))) + L" /S"), 0u);
  ASSERT_EQ(runAndWait(inQuotes(setupWithPayload(packageOf(v2))) + L" /S"), 0u);

  EXPECT_EQ(wrongInInstall(packageFiles(packageOf(v2))), "");
  EXPECT_EQ(readFileBytes(installDir_ + L"\\b.txt"), bytesOf("b, only in version 1"));
  EXPECT_EQ(readFileBytes(installDir_ + L"\\sub\\c.txt"), bytesOf("c"));

  EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
  EXPECT_EQ(changedSinceStart(), "");
}

// A file held open by a program, or a folder that is a program's working
// folder (a console's, an Explorer window's), keeps the uninstall from
// finishing: it says so, keeps what a second run needs, and a run from the
// entry finishes once the hold is gone.
TEST_F(Lifecycle, WhatIsHeldStaysAndARunFromTheEntryFinishesAfterwards) {
  const std::wstring standin = harnessPath("KNOLVA_STANDIN_EXE");
  const struct {
    const char* hold;
    std::wstring held; // below the install folder
    bool asWorkingFolder;
  } holds[] = {{"a DLL held open", L"lib\\knolva-core.dll", false},
               {"a subfolder as a working folder", L"resources\\ru", true},
               {"the install folder as a working folder", L"", true}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.hold);
    install();
    const std::wstring held = hold.held.empty() ? installDir_ : installDir_ + L"\\" + hold.held;
    UniqueFile file;
    UniqueHandle program;
    if (hold.asWorkingFolder) {
      // A program of the user's, started elsewhere, working in the folder.
      const std::wstring ready = work_ + L"\\ready-" + std::to_wstring(GetTickCount64());
      const std::wstring line = inQuotes(standin) + L" --no-mutex --ready " + inQuotes(ready);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION started{};
      std::wstring mutableLine = line;
      ASSERT_TRUE(CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 held.c_str(), &startup, &started));
      CloseHandle(started.hThread);
      program.reset(started.hProcess);
      ASSERT_TRUE(waitForFile(ready, program.get()));
    } else {
      file.reset(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr));
      ASSERT_TRUE(file.valid());
    }

    EXPECT_EQ(runAndWait(quietUninstallString()), 1u);
    EXPECT_TRUE(fileExists(held));
    EXPECT_TRUE(fileExists(uninstaller_)) << "the entry must still start a working uninstaller";
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));

    file.reset();
    if (program.valid()) {
      TerminateProcess(program.get(), 0);
      WaitForSingleObject(program.get(), 10000);
    }
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_EQ(changedSinceStart(), "");
  }
}

// Links inside the install folder to a folder and a file outside it: what
// they lead to is never touched. Windows removes such links themselves; Wine
// cannot remove one without deleting its target (WineLinks below), so there
// they stay, named as links, with the uninstaller and its entry.
TEST_F(Lifecycle, LinksLeadingOutKeepTheirTargets) {
  install();
  const std::wstring outside = work_ + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  writeFileBytes(outside + L"\\precious.txt", bytesOf("the user's"));
  const std::wstring folderLink = installDir_ + L"\\plugins\\linked-folder";
  const std::wstring fileLink = installDir_ + L"\\resources\\linked-file.txt";
  makeUnixSymlink(outside, folderLink);
  makeUnixSymlink(outside + L"\\precious.txt", fileLink);

  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::NotRemovedCompletely)));
  const std::wstring content = readPage(dialog).content;
  clickButton(dialog, IDCLOSE);
  const DWORD code = exitCode();

  EXPECT_EQ(readFileBytes(outside + L"\\precious.txt"), bytesOf("the user's"));
  EXPECT_FALSE(fileExists(exe_));
  EXPECT_FALSE(fileExists(installDir_ + L"\\lib"));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(content, std::wstring(say(said::LinksLeft)) + folderLink + L"\n" + fileLink)
      << utf8(content);
  EXPECT_TRUE(fileExists(uninstaller_));
  EXPECT_TRUE(hkcuKeyExists(UninstallKey));

  // The user removes the links; the entry finishes the job.
  removeUnixSymlink(folderLink);
  removeUnixSymlink(fileLink);
  EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
  EXPECT_EQ(readFileBytes(outside + L"\\precious.txt"), bytesOf("the user's"));
  EXPECT_EQ(changedSinceStart(), "");
}

// Why the uninstaller leaves a link that resolves elsewhere: under Wine every
// way of deleting one, by name or through a handle opened on the link
// itself, deletes what it leads to and leaves the link.
TEST_F(Lifecycle, WineLinksDeletedByAnyRoadTakeTheirTarget) {
  const struct {
    const char* road;
    std::function<void(const std::wstring&)> remove;
  } roads[] = {
      {"DeleteFileW", [](const std::wstring& link) { DeleteFileW(link.c_str()); }},
      {"a handle opened on the link itself",
       [](const std::wstring& link) {
         const UniqueFile opened(CreateFileW(
             link.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
         FILE_DISPOSITION_INFO dispose{TRUE};
         SetFileInformationByHandle(opened.get(), FileDispositionInfo, &dispose, sizeof dispose);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    const std::wstring target = work_ + L"\\target.txt", link = work_ + L"\\link.txt";
    writeFileBytes(target, bytesOf("target"));
    makeUnixSymlink(target, link);
    road.remove(link);
    EXPECT_FALSE(fileExists(target));
    removeUnixSymlink(link);
  }
}

// An uninstall with a setup started part-way through: whichever goes first,
// the other waits for it. No setup reports success over a broken install,
// and one more setup or uninstall always brings the user to a clean state.
TEST_F(Lifecycle, ASetupStartedDuringAnUninstallNeverReportsAFalseSuccess) {
  for (DWORD delay = 0; delay <= 1800; delay += 200) {
    SCOPED_TRACE("setup started " + std::to_string(delay) + " ms after the uninstaller");
    install();
    const UniqueHandle uninstall(startProcess(inQuotes(uninstaller_) + L" /S"));
    Sleep(delay);
    const DWORD setupCode = runAndWait(inQuotes(setup_) + L" /S");
    DWORD uninstallCode = 99;
    ASSERT_EQ(WaitForSingleObject(uninstall.get(), 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(uninstall.get(), &uninstallCode);

    const std::string wrong = wrongInInstall();
    const bool clean = changedSinceStart().empty();
    EXPECT_TRUE(wrong.empty() || clean) << "broken end state:\n" << wrong;
    if (setupCode == 0) {
      EXPECT_TRUE(wrong.empty() || (clean && uninstallCode == 0)) << wrong;
    }
    if (uninstallCode == 0 && !wrong.empty()) {
      EXPECT_TRUE(clean);
    }

    EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u);
    EXPECT_EQ(wrongInInstall(), "");
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_EQ(changedSinceStart(), "");
  }
}

// Two setups at once, as a user who starts it twice, or a script beside a
// user: the second waits for the first, and both install.
TEST_F(Lifecycle, TwoSetupsAtOnceBothInstall) {
  const struct {
    const char* pair;
    bool firstInteractive;
  } pairs[] = {{"silent and silent", false}, {"interactive and silent", true}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.pair);
    UniqueHandle first;
    HWND dialog = nullptr;
    if (pair.firstInteractive) {
      first.reset(startProcess(inQuotes(setup_)));
      dialog = waitForDialog(say(said::SetupTitle), first.get());
      ASSERT_NE(dialog, nullptr);
      clickButton(dialog, 100); // Install
    } else {
      first.reset(startProcess(inQuotes(setup_) + L" /S"));
    }
    const DWORD secondCode = runAndWait(inQuotes(setup_) + L" /S");
    if (dialog) {
      ASSERT_TRUE(waitForInstruction(dialog, say(said::Installed)));
      setVerification(dialog, false); // no launch
      clickButton(dialog, IDCLOSE);
    }
    DWORD firstCode = 99;
    ASSERT_EQ(WaitForSingleObject(first.get(), 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(first.get(), &firstCode);
    EXPECT_EQ(firstCode, 0u);
    EXPECT_EQ(secondCode, 0u);
    EXPECT_EQ(wrongInInstall(), "");
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_EQ(changedSinceStart(), "");
  }
}

// The uninstaller takes the lock only once the user confirms: a setup
// started while its question is open is not held up by it. The uninstaller
// it started from is running, so the setup may be refused that one file,
// and then it fails as it fails on any file in use: the install it leaves is
// whole. The removal the user then confirms takes everything.
TEST_F(Lifecycle, ASetupWhileTheUninstallerAsksLeavesAWholeInstall) {
  install();
  HWND dialog = startConfirmed();
  const DWORD setupCode = runAndWait(inQuotes(setup_) + L" /S");
  EXPECT_TRUE(setupCode == 0 || setupCode == 1) << setupCode;
  EXPECT_EQ(wrongInInstall(), "");
  clickButton(dialog, RemoveButton);
  EXPECT_TRUE(waitForInstruction(dialog, say(said::Removed)));
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  EXPECT_EQ(changedSinceStart(), "");
}

} // namespace
