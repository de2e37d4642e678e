// Faults while the files are written. Each case runs three times from the
// same older install: through the install routine in this process (its
// message, and the shell notification, which Wine delivers only inside the
// sending process), once as the room allows (every ".new" written before
// the switch) and once forced into package order (as on a nearly full
// disk), and through the real setup (its exit code). After a staged run,
// every file must be as it was, with no ".new" of this run. After a run in
// package order, the promises of a failed write must hold: files before the
// failure new, the failing file old or absent with no ".new", files after it
// untouched (no ".new" of theirs, no folder made for them alone). After
// either, no registry key, no shortcut, no notification. A fault that the
// checks before the first write can see (a file held, too little room) is
// made in this process only after those checks, as another program would
// make it during the install; made before the real setup starts, it must
// stop the setup with every file as it was. The groups run it with the files
// written by 1, 2 and 4 threads (KNOLVA_WRITERS).
#include "after_checks.h"
#include "common/localized_text.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "expected_words.h"
#include "install/install.h"
#include "install_promises.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>

namespace {

struct Scenario {
  std::string what;
  std::vector<TestFile> before;  // the older install, written where `beforeDir` says
  std::vector<TestFile> package; // what the setup carries
  std::size_t failing;           // index in `package` of the file that cannot be written
  std::uint32_t error;           // the Windows error of the write that fails
  // Sets the fault up once the older install is there; returns what undoes it.
  std::function<std::function<void()>()> arrange = [] { return [] {}; };
  // In this process, with more than one writer: the rename of the failing
  // file waits until this later file's ".new" is written, so the failure
  // comes while files after it are written or being written.
  std::size_t writtenAhead = 0;
  // The failing file's ".new" is another program's, there before the run:
  // it must stay exactly as it was.
  bool foreignNew = false;
  // The checks before the first write see the fault when it is there before
  // the run.
  bool seenByTheChecks = false;
  // The index of a file after the failing one whose ".new" is there before
  // the run, left by an earlier run: a file-by-file install stops before it,
  // so it must stay exactly as it was (0: none).
  std::size_t laterForeignNew = 0;
};

const Bytes ForeignNew = bytesOf("an earlier run's .new, held by a scanner");

// "a/b/c.txt" -> {"a", "a/b"}
std::vector<std::string> foldersOf(const std::string& name) {
  std::vector<std::string> folders;
  for (std::size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
    folders.push_back(name.substr(0, cut));
  return folders;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

const TestFile* findByName(const std::vector<TestFile>& files, const std::string& name) {
  for (const TestFile& file : files)
    if (file.name == name)
      return &file;
  return nullptr;
}

std::wstring couldNotWrite() {
  return say(said::CouldNotWrite);
}

// Every promise that does not hold, in words; empty when all hold.
std::vector<std::string> brokenPromises(const Scenario& s, const std::wstring& installDir) {
  std::vector<std::string> broken;
  for (std::size_t i = 0; i < s.package.size(); ++i) {
    const TestFile& file = s.package[i];
    const std::wstring path = inDir(installDir, file.name);
    const TestFile* old = findByName(s.before, file.name);
    if (i < s.failing) {
      if (!fileExists(path) || readFileBytes(path) != file.data)
        broken.push_back(file.name + " (before the failure) is not the new version");
      continue;
    }
    if (old ? !fileExists(path) || readFileBytes(path) != old->data : fileExists(path))
      broken.push_back(file.name + (i == s.failing ? " (failing)" : " (after the failure)") +
                       " is not as it was");
    if ((i == s.failing && s.foreignNew) || (i > s.failing && i == s.laterForeignNew)) {
      if (!fileExists(path + L".new"))
        broken.push_back(file.name + ".new, another program's, is gone");
      else if (readFileBytes(path + L".new") != ForeignNew)
        broken.push_back(file.name + ".new, another program's, was changed");
    } else if (fileExists(path + L".new") && !isFolder(path + L".new")) {
      broken.push_back(file.name + ".new is left behind");
    }
  }
  // Folders that only files after the failure need are not made (or made
  // and taken back).
  std::set<std::string> allowed;
  for (const TestFile& file : s.before)
    for (std::string& folder : foldersOf(file.name))
      allowed.insert(std::move(folder));
  for (std::size_t i = 0; i <= s.failing && i < s.package.size(); ++i)
    for (std::string& folder : foldersOf(s.package[i].name))
      allowed.insert(std::move(folder));
  std::set<std::string> reported;
  for (std::size_t i = s.failing + 1; i < s.package.size(); ++i)
    for (const std::string& folder : foldersOf(s.package[i].name))
      if (!allowed.contains(folder) && isFolder(inDir(installDir, folder)) &&
          reported.insert(folder).second)
        broken.push_back("the folder " + folder + " (only after the failure) was made");
  if (productRegistered())
    broken.push_back("a registry key was written");
  if (fileExists(startMenuLinkPath()) || fileExists(desktopLinkFilePath()))
    broken.push_back("a shortcut was written");
  return broken;
}

// The roads each case takes.
enum class Road { Staged, InPackageOrder, Setup };

class InstallFault : public ::testing::Test {
protected:
  void SetUp() override {
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    forgetEveryInstall();
    writers_ = writersFromHarness();
  }
  void TearDown() override {
    setProgressObserverForTesting(nullptr);
    setWriterCountForTesting(0);
    writeInPackageOrderForTesting(false);
    setPauseHookForTesting(nullptr);
    forgetEveryInstall();
    if (tried_ > 0)
      std::cout << "[ figure ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                << ": " << tried_ << " cases tried, " << held_ << " held\n";
  }

  // Runs `s` through both roads; `beforeDir` is where the older install is
  // written (the install directory, unless the test sees it through another
  // path).
  void runBothRoads(const Scenario& s, std::wstring beforeDir = {}) {
    const std::wstring installDir = expectedInstallDir();
    if (beforeDir.empty())
      beforeDir = installDir;
    const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer(s.package)));
    const std::wstring failingPath = inDir(installDir, s.package[s.failing].name);
    for (const Road road : {Road::Staged, Road::InPackageOrder, Road::Setup}) {
      const bool inProcess = road != Road::Setup;
      const bool inOrder = road == Road::InPackageOrder;
      const std::string what = s.what + (road == Road::Staged           ? ", install routine"
                                         : road == Road::InPackageOrder ? ", in package order"
                                                                        : ", setup /S");
      SCOPED_TRACE(what);
      forgetEveryInstall();
      removeTree(beforeDir);
      for (const TestFile& file : s.before) {
        const std::wstring path = inDir(beforeDir, file.name);
        SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
        writeFileBytes(path, file.data);
      }
      // In this process a fault the checks would see comes after them.
      const bool afterTheChecks = inProcess && s.seenByTheChecks;
      std::function<void()> undo = afterTheChecks ? std::function<void()>([] {}) : s.arrange();
      std::optional<AfterChecks> arranging;
      if (afterTheChecks)
        arranging.emplace([&] { undo = s.arrange(); });
      std::vector<std::string> broken;
      if (inProcess) {
        const PackageFromSetup package(setup);
        AssocChangedListener listener;
        EXPECT_TRUE(listener.registered());
        std::atomic<std::int32_t> progress{0};
        std::wstring error;
        WaitBeforeTurnOf = s.failing;
        AheadPath = inOrder && s.writtenAhead > s.failing && writers_ > 1
                        ? inDir(installDir, s.package[s.writtenAhead].name) + L".new"
                        : L"";
        WrittenAhead = false;
        Stores = 0;
        setProgressObserverForTesting(waitForTheWritersAhead);
        writeInPackageOrderForTesting(inOrder);
        // A holder that stays is asked again for a few seconds: here at once.
        setPauseHookForTesting([](std::uint32_t) {});
        std::uint32_t systemError = 0;
        if (runInstall(progress, error, systemError))
          broken.push_back("the install reported success");
        setPauseHookForTesting(nullptr);
        writeInPackageOrderForTesting(false);
        if (error != couldNotWrite() + failingPath)
          broken.push_back("the message is \"" + utf8(error) + "\"");
        if (systemError != s.error)
          broken.push_back("the Windows error is " + std::to_string(systemError) + ", not " +
                           std::to_string(s.error));
        setProgressObserverForTesting(nullptr);
        if (!AheadPath.empty() && !WrittenAhead)
          broken.push_back("the later files were not written ahead of the failure");
        if (listener.count() != 0)
          broken.push_back("the shell was notified");
        if (arranging && !arranging->ran())
          broken.push_back("the install stopped before its first write");
        arranging.reset();
      } else {
        const DWORD code = runAndWait(L"\"" + setup + L"\" /S");
        if (code != 1)
          broken.push_back("the setup exited with " + std::to_string(code));
      }
      // Seen by the checks, or staged: every file as it was.
      Scenario expected = s;
      if ((!inProcess && s.seenByTheChecks) || !inOrder) {
        expected.failing = 0;
        // Another program's ".new" is then a later file's, kept as it was.
        if (s.foreignNew) {
          expected.foreignNew = false;
          expected.laterForeignNew = s.failing;
        } else if (road == Road::Staged) {
          // An earlier run's ".new" that nobody holds is this run's to
          // write over, and to take back with the rest.
          expected.laterForeignNew = 0;
        }
      }
      for (std::string& promise : brokenPromises(expected, installDir))
        broken.push_back(std::move(promise));
      undo();
      ++tried_;
      if (broken.empty())
        ++held_;
      for (const std::string& promise : broken)
        ADD_FAILURE() << what << ": " << promise;
    }
  }

  // The progress observer: the install stores 2 and 45, then one value per
  // file in place; the one before the failing file's turn waits for a later
  // file's ".new".
  static void waitForTheWritersAhead(std::int32_t) {
    const std::size_t stores = ++Stores;
    if (!AheadPath.empty() && stores == 2 + WaitBeforeTurnOf)
      WrittenAhead = waitForFile(AheadPath, nullptr, 60000);
  }
  static inline std::size_t WaitBeforeTurnOf = 0, Stores = 0;
  static inline std::wstring AheadPath;
  static inline bool WrittenAhead = false;

  int tried_ = 0, held_ = 0;
  unsigned writers_ = 1;
};

// A process that holds `path` open without sharing delete, as a virus
// scanner or a viewer might, for `milliseconds`; moving it then fails.
std::function<std::function<void()>()> holdOpen(std::string name,
                                                std::uint32_t milliseconds = 120000) {
  return [name, milliseconds] {
    return holdInAnotherProcess(inDir(expectedInstallDir(), name), milliseconds);
  };
}

// An older install of four files, and a package that replaces them and adds
// a fifth before the last.
std::vector<TestFile> olderFour() {
  return {{"KNolva.exe", bytesOf("old exe")},
          {"lib/core.dll", bytesOf("old core")},
          {"lib/extra.dll", bytesOf("old extra")},
          {"Uninstall.exe", bytesOf("old uninstall")}};
}

std::vector<TestFile> newerFive() {
  return {{"KNolva.exe", bytesOf("new exe")},
          {"lib/core.dll", bytesOf("new core")},
          {"lib/extra.dll", bytesOf("new extra")},
          {"new-in-v2.txt", bytesOf("new file")},
          {"Uninstall.exe", bytesOf("new uninstall")}};
}

TEST_F(InstallFault, AFileHeldOpenOrBlockedByAFolder) {
  const std::vector<TestFile> before = olderFour(), package = newerFive();
  const Scenario scenarios[] = {
      {"the first file held open", before, package, 0, ERROR_SHARING_VIOLATION,
       holdOpen("KNolva.exe"), 0, false, true},
      {"a middle file held open", before, package, 2, ERROR_SHARING_VIOLATION,
       holdOpen("lib/extra.dll"), 0, false, true},
      {"the last file held open", before, package, 4, ERROR_SHARING_VIOLATION,
       holdOpen("Uninstall.exe"), 0, false, true},
      {"a folder where the \".new\" of a middle file goes", before, package, 1, ERROR_ACCESS_DENIED,
       [] {
         CreateDirectoryW((expectedInstallDir() + L"\\lib\\core.dll.new").c_str(), nullptr);
         return std::function<void()>([] {});
       },
       0, false, true},
      {"a folder where a new file's \".new\" goes", before, package, 3, ERROR_ACCESS_DENIED,
       [] {
         CreateDirectoryW((expectedInstallDir() + L"\\new-in-v2.txt.new").c_str(), nullptr);
         return std::function<void()>([] {});
       },
       0, false, true},
      {"a middle file's \".new\" held open by another program", before, package, 2,
       ERROR_SHARING_VIOLATION,
       [] {
         writeFileBytes(expectedInstallDir() + L"\\lib\\extra.dll.new", ForeignNew);
         return holdOpen("lib/extra.dll.new")();
       },
       0,     // nothing waited for ahead
       true,  // the ".new" is the scanner's
       true}, // and seen
  };
  for (const Scenario& s : scenarios)
    runBothRoads(s);
}

// A failure early in a package of many files, while the files after it are
// written or being written: those are taken back, and the message names the
// failing file, not a later one.
TEST_F(InstallFault, EarlyInAPackageOfManyFiles) {
  const std::vector<TestFile> before = {{"KNolva.exe", bytesOf("old exe")},
                                        {"held.dll", bytesOf("old held")},
                                        {"blocked.dll", bytesOf("old blocked")}};
  std::vector<TestFile> package = {{"KNolva.exe", bytesOf("new exe")},
                                   {"held.dll", bytesOf("new held")},
                                   {"blocked.dll", bytesOf("new blocked")}};
  for (int i = 0; i < 400; ++i)
    package.push_back({"many/part" + std::to_string(i / 20) + "/file" + std::to_string(i) + ".txt",
                       bytesOf("file " + std::to_string(i) + std::string(i * 10, '.'))});
  package.push_back({"Uninstall.exe", bytesOf("new uninstall")});
  const Scenario scenarios[] = {
      {"a file held open, 400 files after it", before, package, 1, ERROR_SHARING_VIOLATION,
       holdOpen("held.dll"), 40, false, true},
      {"a folder where the \".new\" goes, 400 files after it", before, package, 2,
       ERROR_ACCESS_DENIED,
       [] {
         CreateDirectoryW((expectedInstallDir() + L"\\blocked.dll.new").c_str(), nullptr);
         return std::function<void()>([] {});
       },

       40, false, true},
  };
  for (const Scenario& s : scenarios)
    runBothRoads(s);
}

// A later file's ".new" left by an earlier run, while the writers ahead are
// past it when an earlier file fails: it is not theirs to replace or take
// back, so it stays as it was, as a file-by-file install would leave it.
TEST_F(InstallFault, ALaterFilesNewFromAnEarlierRun) {
  const std::vector<TestFile> before = {{"KNolva.exe", bytesOf("old exe")},
                                        {"held.dll", bytesOf("old held")},
                                        {"later.dll", bytesOf("old later")}};
  std::vector<TestFile> package = {{"KNolva.exe", bytesOf("new exe")},
                                   {"held.dll", bytesOf("new held")},
                                   {"later.dll", bytesOf("new later")}};
  for (int i = 0; i < 100; ++i)
    package.push_back(
        {"many/file" + std::to_string(i) + ".txt", bytesOf("file " + std::to_string(i))});
  package.push_back({"Uninstall.exe", bytesOf("new uninstall")});
  const auto heldWithALaterNew = [] {
    writeFileBytes(expectedInstallDir() + L"\\later.dll.new", ForeignNew);
    return holdOpen("held.dll")();
  };
  runBothRoads({"a later file's \".new\" from an earlier run, a file held open before it", before,
                package, 1, ERROR_SHARING_VIOLATION, heldWithALaterNew, 40, false,
                true, // the held file
                2});
}

// Local AppData on a file system the harness mounted read-only; the same
// folder, writable, is where the older install is put.
TEST_F(InstallFault, AnInstallDirectoryThatCannotBeWritten) {
  if (!std::getenv("KNOLVA_READONLY_VIEW"))
    GTEST_SKIP() << "needs the read-only mount of mounted_faults.sh";
  const std::wstring readOnly = harnessPath("KNOLVA_READONLY_VIEW");
  const std::wstring writable = harnessPath("KNOLVA_WRITABLE_VIEW");
  RedirectedShellFolder localAppData(L"Local AppData", readOnly);
  const std::vector<TestFile> package = {{"KNolva.exe", bytesOf("new exe")},
                                         {"Uninstall.exe", bytesOf("new uninstall")}};
  runBothRoads({"read-only, over an older install",
                {{"KNolva.exe", bytesOf("old exe")}, {"Uninstall.exe", bytesOf("old uninstall")}},
                package,
                0,
                // Wine reports a read-only file system as a refusal; Windows
                // would say ERROR_WRITE_PROTECT for a write-protected volume.
                ERROR_ACCESS_DENIED},
               writable + L"\\Programs\\k-nolva");
  runBothRoads({"read-only, no install directory yet", {}, package, 0, ERROR_PATH_NOT_FOUND},
               writable + L"\\Programs");
  EXPECT_FALSE(fileExists(readOnly + L"\\Programs"));
}

// Local AppData on a small file system of its own, which another program
// fills up to its last MiB while the install runs, so that writing a large
// file fails part-way. Filled before the real setup starts, it is seen by the
// checks before the first write.
TEST_F(InstallFault, TheDiskFillsUpMidInstall) {
  if (!std::getenv("KNOLVA_SMALL_DISK"))
    GTEST_SKIP() << "needs the small mount of mounted_faults.sh";
  const std::wstring disk = harnessPath("KNOLVA_SMALL_DISK");
  RedirectedShellFolder localAppData(L"Local AppData", disk);
  Bytes large(4 << 20);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  runBothRoads({"the disk fills up while a large file is written",
                {{"KNolva.exe", bytesOf("old exe")},
                 {"data/large.bin", bytesOf("old large")},
                 {"Uninstall.exe", bytesOf("old uninstall")}},
                {{"KNolva.exe", Bytes(100000, 0x5A)},
                 {"data/large.bin", large},
                 {"Uninstall.exe", bytesOf("new uninstall")}},
                1,
                ERROR_DISK_FULL,
                [disk] {
                  const std::wstring filler = disk + L"\\another program's file";
                  fillVolume(filler, 1 << 20);
                  return std::function<void()>([filler] { (void)DeleteFileW(filler.c_str()); });
                },
                0,
                false,
                true});
}

// A file that another program opens after the checks and lets go of a
// moment later, as a virus scanner does: its switch waits for it, by both
// ways of writing, and the update goes through whole.
TEST_F(InstallFault, AFileHeldAMomentWhenItsSwitchComesIsWaitedFor) {
  const std::vector<TestFile> before = {{"KNolva.exe", bytesOf("old exe")},
                                        {"lib/core.dll", bytesOf("old core")},
                                        {"Uninstall.exe", bytesOf("old uninstall")}};
  const std::vector<TestFile> package = {{"KNolva.exe", bytesOf("new exe")},
                                         {"lib/core.dll", bytesOf("new core")},
                                         {"Uninstall.exe", bytesOf("new uninstall")}};
  const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer(package)));
  for (const bool inOrder : {false, true}) {
    SCOPED_TRACE(inOrder ? "in package order" : "every file before the switch");
    forgetEveryInstall();
    for (const TestFile& file : before) {
      const std::wstring path = inDir(expectedInstallDir(), file.name);
      SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
      writeFileBytes(path, file.data);
    }
    std::function<void()> letGo = [] {};
    std::optional<AfterChecks> holding;
    holding.emplace([&] { letGo = holdOpen("lib/core.dll", 1500)(); });
    writeInPackageOrderForTesting(inOrder);
    const InstallFromSetup run = installFromSetup(setup);
    EXPECT_TRUE(run.installed) << utf8(run.error);
    writeInPackageOrderForTesting(false);
    EXPECT_TRUE(holding->ran());
    holding.reset();
    letGo();
    for (const TestFile& file : package)
      EXPECT_EQ(readFileBytes(inDir(expectedInstallDir(), file.name)), file.data) << file.name;
  }
}

// Local AppData on an exFAT volume of mounted_faults.sh, which gives no file
// a second name: a file held when its switch comes, or when the checks run,
// leaves every file as it was all the same.
TEST_F(InstallFault, OnAVolumeWithoutSecondNames) {
  if (!std::getenv("KNOLVA_EXFAT_DISK"))
    GTEST_SKIP() << "needs the exFAT mount of mounted_faults.sh";
  const std::wstring disk = harnessPath("KNOLVA_EXFAT_DISK");
  writeFileBytes(disk + L"\\file", bytesOf("one name"));
  ASSERT_FALSE(CreateHardLinkW((disk + L"\\second").c_str(), (disk + L"\\file").c_str(), nullptr));
  (void)DeleteFileW((disk + L"\\file").c_str());
  RedirectedShellFolder localAppData(L"Local AppData", disk);
  const std::vector<TestFile> before = olderFour(), package = newerFive();
  runBothRoads({"on exFAT, a middle file held open", before, package, 2, ERROR_SHARING_VIOLATION,
                holdOpen("lib/extra.dll"), 0, false, true});
}

// Runs the install routine in this process on a setup carrying `package`.
InstallFromSetup installInProcess(const std::vector<TestFile>& package) {
  return installFromSetup(setupWithPayload(storedLzmsBuffer(makeContainer(package))));
}

std::vector<TestFile> manySmallFiles(std::size_t count) {
  std::vector<TestFile> package;
  for (std::size_t i = 0; i < count; ++i)
    package.push_back({"many/file" + std::to_string(i) + ".txt",
                       bytesOf("file " + std::to_string(i) + std::string(i * 100, '.'))});
  return package;
}

std::atomic<int> WritesAheadRefused{0};

// A writer ahead whose memory runs out (here every one's, for every file):
// the file gets its turn in package order as after any write ahead that
// failed, and the install ends as it would have, instead of the process.
TEST_F(InstallFault, AWriterAheadThatRunsOutOfMemory) {
  const std::vector<TestFile> package = manySmallFiles(60);
  setWriterCountForTesting(4);
  WritesAheadRefused = 0;
  setWritingAheadHookForTesting([] {
    ++WritesAheadRefused;
    throw std::bad_alloc();
  });
  // The first file in place waits for a writer ahead to have tried one.
  setProgressObserverForTesting([](std::int32_t value) {
    if (value > 45)
      for (int i = 0; i < 600 && WritesAheadRefused == 0; ++i)
        Sleep(100);
  });
  const InstallFromSetup run = installInProcess(package);
  EXPECT_TRUE(run.installed) << utf8(run.error);
  setProgressObserverForTesting(nullptr);
  setWritingAheadHookForTesting(nullptr);
  EXPECT_GT(WritesAheadRefused.load(), 0);
  for (const TestFile& file : package) {
    const std::wstring path = inDir(expectedInstallDir(), file.name);
    EXPECT_EQ(readFileBytes(path), file.data) << file.name;
    EXPECT_FALSE(fileExists(path + L".new")) << file.name;
  }
}

const Bytes AnotherProgramsFile = bytesOf("another program's file, made right after");

// Another program that makes a file at the ".new" name as soon as the
// setup's own is gone.
void takeTheNameAtOnce(const wchar_t* target) {
  const UniqueFile file(CreateFileW((std::wstring(target) + L".new").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, 0, nullptr));
  DWORD written = 0;
  if (file.valid())
    (void)WriteFile(file.get(), AnotherProgramsFile.data(),
                    static_cast<DWORD>(AnotherProgramsFile.size()), &written, nullptr);
}

// A ".new" whose rename fails goes through the handle that wrote it: a file
// another program puts at its name the moment it is gone stays.
TEST_F(InstallFault, AFailedFilesNewIsDeletedThroughItsOwnHandle) {
  std::vector<TestFile> package = manySmallFiles(5);
  package.push_back({"Uninstall.exe", bytesOf("new uninstall")});
  const std::wstring held = inDir(expectedInstallDir(), "Uninstall.exe");
  SHCreateDirectoryExW(nullptr, expectedInstallDir().c_str(), nullptr);
  writeFileBytes(held, bytesOf("old uninstall"));
  // One writer: a writer ahead's failure would be written once more, over
  // whatever is at the name by then.
  setWriterCountForTesting(1);
  std::shared_ptr<UniqueFile> holder;
  {
    const AfterChecks holdIt([&] {
      holder = std::make_shared<UniqueFile>(
          CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    });
    setWriteFailedHookForTesting(takeTheNameAtOnce);
    const InstallFromSetup run = installInProcess(package);
    EXPECT_FALSE(run.installed);
    setWriteFailedHookForTesting(nullptr);
    EXPECT_EQ(run.error, couldNotWrite() + held);
  }
  ASSERT_TRUE(holder && holder->valid());
  holder->reset();
  EXPECT_EQ(readFileBytes(held), bytesOf("old uninstall"));
  ASSERT_TRUE(fileExists(held + L".new"));
  EXPECT_EQ(readFileBytes(held + L".new"), AnotherProgramsFile);
}

} // namespace
