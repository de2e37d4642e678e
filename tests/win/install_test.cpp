// The install routine in this process, against the prefix's real folders and
// registry, with packages injected through a copy of the real setup.
#include "after_checks.h"
#include "common/known_folders.h"
#include "common/localized_text.h"
#include "common/pause.h"
#include "common/running_product.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "expected_words.h"
#include "held_install_lock.h"
#include "install/install.h"
#include "install_promises.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"
#include "wizard/install_cells.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

std::vector<std::int32_t> Progress;

class Install : public ::testing::Test {
protected:
  void SetUp() override {
    installDir_ = expectedInstallDir();
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva");
    Progress.clear();
    setProgressObserverForTesting([](std::int32_t value) { Progress.push_back(value); });
    writers_ = writersFromHarness();
  }
  void TearDown() override {
    setProgressObserverForTesting(nullptr);
    setWriterCountForTesting(0);
    usePayload({});
  }

  // Makes runInstall read `payload` as its package resource (empty: none).
  void usePayload(const Bytes& payload) {
    package_.reset();
    if (payload.empty())
      return;
    package_.emplace(setupWithPayload(payload));
    ASSERT_TRUE(package_->loaded());
  }

  bool install(const std::vector<TestFile>& files, std::wstring& error) {
    usePayload(storedLzmsBuffer(makeContainer(files)));
    return runInstallFresh(error);
  }

  bool runInstallFresh(std::wstring& error) {
    Progress.clear();
    std::atomic<std::int32_t> progress{0};
    const bool ok = runInstall(progress, error);
    EXPECT_EQ(progress.load(), Progress.empty() ? 0 : Progress.back());
    return ok;
  }

  void expectInstalled(const std::vector<TestFile>& files) {
    for (const TestFile& file : files) {
      std::wstring path = installDir_ + L"\\" + wide(file.name);
      std::replace(path.begin(), path.end(), L'/', L'\\');
      EXPECT_EQ(readFileBytes(path), file.data) << file.name;
    }
  }

  std::vector<std::wstring> leftoverNewFiles() {
    std::vector<std::wstring> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(installDir_))
      if (item.path().extension() == L".new")
        found.push_back(item.path().wstring());
    return found;
  }

  std::wstring installDir_;
  std::optional<PackageFromSetup> package_;
  unsigned writers_ = 1;
};

TEST(Texts, FiguresAreWrittenInDecimal) {
  const std::pair<unsigned long long, std::wstring_view> cases[] = {
      {0, L"0"}, {7, L"7"}, {10, L"10"}, {4096, L"4096"}, {~0ull, L"18446744073709551615"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(decimalText(value), text) << value;
}

TEST(Language, FollowsTheUserUiLanguage) {
  const char* expect = std::getenv("KNOLVA_EXPECT_RUSSIAN");
  EXPECT_EQ(isRussianUi(), expect && std::string(expect) == "1");
  // Where the harness names the exact language id, the rule is really tried
  // on it (Russian as spoken in Moldova, 0x0819, is Russian too).
  if (const char* id = std::getenv("KNOLVA_EXPECT_UI_LANGUAGE")) {
    EXPECT_EQ(GetUserDefaultUILanguage(), std::strtoul(id, nullptr, 16));
  }
}

TEST_F(Install, WritesEveryFileAndUpdatesOverAnOlderInstall) {
  const std::vector<TestFile> first = {
      {"KNolva.exe", bytesOf("exe v1")},
      {"dir/sub/deep.bin", Bytes(70000, 0xAB)},
      {"Документы/отчёт.txt", bytesOf("кириллица")},
      {"empty.dat", {}},
      {"\\leading-backslash.txt", bytesOf("lead")},
      {"only-in-v1.txt", bytesOf("old")},
  };
  // The first install through the real setup, silently.
  const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer(first)));
  ASSERT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
  expectInstalled(first);
  EXPECT_TRUE(leftoverNewFiles().empty());

  // A leftover ".new" from an interrupted run is reused, then moved away.
  writeFileBytes(installDir_ + L"\\KNolva.exe.new", bytesOf("junk from an earlier run"));
  const std::vector<TestFile> second = {
      {"KNolva.exe", bytesOf("exe v2")},
      {"dir/sub/deep.bin", {}},
      {"Документы/отчёт.txt", bytesOf("новая версия")},
  };
  std::wstring error = L"untouched";
  ASSERT_TRUE(install(second, error));
  EXPECT_EQ(error, L"untouched"); // success leaves the caller's text alone
  expectInstalled(second);
  EXPECT_EQ(readFileBytes(installDir_ + L"\\only-in-v1.txt"), bytesOf("old"));
  EXPECT_TRUE(leftoverNewFiles().empty());
}

TEST_F(Install, StoresProgressInOrder) {
  struct Case {
    const char* what;
    std::vector<TestFile> files;
    std::vector<std::int32_t> progress;
  };
  const Case cases[] = {
      {"sizes 10, 20, 30, 40",
       {{"a", Bytes(10)}, {"b", Bytes(20)}, {"c", Bytes(30)}, {"d", Bytes(40)}},
       {2, 45, 49, 58, 72, 90, 95, 100}},
      {"all files empty", {{"a", {}}, {"b", {}}, {"c", {}}}, {2, 45, 45, 45, 45, 95, 100}},
      {"no files", {}, {2, 45, 95, 100}},
      {"same path twice", {{"x", Bytes(1, 'a')}, {"x", Bytes(3, 'b')}}, {2, 45, 56, 90, 95, 100}},
  };
  for (const Case& c : cases) {
    removeTree(installDir_);
    std::wstring error;
    EXPECT_TRUE(install(c.files, error)) << c.what;
    EXPECT_EQ(Progress, c.progress) << c.what;
    // Every package creates the install directory, the empty one too.
    EXPECT_TRUE(fileExists(installDir_)) << c.what;
  }
  // Of two entries with the same path, the later one wins.
  EXPECT_EQ(readFileBytes(installDir_ + L"\\x"), Bytes(3, 'b'));
}

// A few thousand small files in nested folders, written by several threads
// and renamed in order: every file byte-exact, no ".new" left, and the
// progress exactly as a file-by-file install stores it. Among them, targets
// that two entries share (the later wins) close enough together to be written
// at the same time: the same path, and the same path in other letter case,
// with a doubled or with a leading backslash.
TEST_F(Install, AFewThousandSmallFilesAreWrittenByteExact) {
  std::vector<TestFile> files;
  for (std::size_t i = 0; i < 3000; ++i) {
    Bytes data((i * 2654435761u) % 8192);
    for (std::size_t at = 0; at < data.size(); ++at)
      data[at] = static_cast<std::uint8_t>(at * 13 + i * 7 + (at >> 9));
    files.push_back({"tree/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 61) + "/f" +
                         std::to_string(i) + ".bin",
                     std::move(data)});
  }
  const struct {
    std::size_t at;
    TestFile file;
  } shared[] = {
      {1203, {"tree/d3/e41/f1200.bin", bytesOf("same path, later")}},
      {1400, {"TREE/D4/E55/F1397.BIN", bytesOf("other letter case, later")}},
      {1700, {"tree//d3/e50/f1697.bin", bytesOf("doubled backslash, later")}},
      {2005, {"\\tree/d5/e48/f2000.bin", bytesOf("leading backslash, later")}},
  };
  for (const auto& s : shared)
    files.insert(files.begin() + s.at, s.file);
  // Each lands a few entries after the one it shares a target with (the
  // earlier insertions move the later ones along by one each).
  // Whatever the entry's spelling, the file as a file-by-file install leaves it.
  std::vector<TestFile> expected;
  std::set<std::wstring> names;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::wstring key = std::filesystem::path(wide(it->name)).lexically_normal().wstring();
    std::replace(key.begin(), key.end(), L'/', L'\\');
    key.erase(0, key.find_first_not_of(L'\\'));
    std::transform(key.begin(), key.end(), key.begin(), ::towlower);
    if (names.insert(key).second)
      expected.push_back(*it);
  }
  ASSERT_EQ(expected.size(), 3000u);

  std::uint64_t total = 0;
  for (const TestFile& file : files)
    total += file.data.size();
  std::vector<std::int32_t> progress{2, 45};
  std::uint64_t written = 0;
  for (const TestFile& file : files) {
    written += file.data.size();
    progress.push_back(static_cast<std::int32_t>(45 + written * 45 / total));
  }
  progress.insert(progress.end(), {95, 100});

  usePayload(storedLzmsBuffer(makeContainer(files)));
  std::wstring error;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runInstallFresh(error)) << utf8(error);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  expectInstalled(expected);
  EXPECT_TRUE(leftoverNewFiles().empty());
  EXPECT_EQ(Progress, progress);
  std::cout << "[ figure ] " << files.size() << " files with " << writers_
            << " writers: " << took.count() << " s\n";
}

TEST_F(Install, FailsAtOnceWithoutLocalAppData) {
  usePayload(storedLzmsBuffer(makeContainer({{"a", bytesOf("x")}})));
  std::wstring error;
  {
    UnresolvableShellFolder missing(L"Local AppData");
    EXPECT_EQ(resolveInstallDir(), L"");
    EXPECT_FALSE(runInstallFresh(error));
  }
  EXPECT_EQ(error, std::wstring(say(said::MissingFolder)));
  EXPECT_EQ(Progress, std::vector<std::int32_t>{2});
  EXPECT_FALSE(fileExists(installDir_));
}

// Another setup or the uninstaller holds the install lock, from a thread of
// its own or from another process: this run waits 300 pauses of 100 ms for
// it, then fails without writing; once the lock is free, or its holder was
// killed without letting go, it installs at once.
TEST_F(Install, AnotherRunHoldingTheLockIsWaitedForThenRefused) {
  usePayload(storedLzmsBuffer(makeContainer({{"a", bytesOf("x")}})));
  static std::vector<std::uint32_t> pauses;
  pauses.clear();
  setPauseHookForTesting([](std::uint32_t ms) { pauses.push_back(ms); });
  std::optional<HeldInstallLock> held(std::in_place);

  std::wstring error;
  EXPECT_FALSE(runInstallFresh(error));
  EXPECT_EQ(error, std::wstring(say(said::AnotherRun)));
  EXPECT_EQ(Progress, std::vector<std::int32_t>{2});
  EXPECT_EQ(pauses, std::vector<std::uint32_t>(300, 100));
  EXPECT_FALSE(fileExists(installDir_));

  held.reset();
  pauses.clear();
  error.clear();
  EXPECT_TRUE(runInstallFresh(error));
  EXPECT_TRUE(pauses.empty());

  // A holder that ends without letting go: another process, killed.
  const std::wstring ready = uniqueTempDir(L"lock-holder") + L"\\ready";
  const UniqueHandle holder(
      startProcess(L"\"" + harnessPath("KNOLVA_LOCK_HOLDER_EXE") + L"\" \"" + ready + L"\""));
  ASSERT_TRUE(waitForFile(ready, holder.get()));
  pauses.clear();
  EXPECT_FALSE(runInstallFresh(error));
  EXPECT_EQ(error, std::wstring(say(said::AnotherRun)));
  EXPECT_EQ(pauses, std::vector<std::uint32_t>(300, 100));
  TerminateProcess(holder.get(), 9);
  ASSERT_EQ(WaitForSingleObject(holder.get(), 30000), WAIT_OBJECT_0);
  removeTree(installDir_);
  pauses.clear();
  EXPECT_TRUE(runInstallFresh(error));
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(readFileBytes(installDir_ + L"\\a"), bytesOf("x"));
  setPauseHookForTesting(nullptr);
}

TEST_F(Install, DamagedPackagesWriteNothing) {
  Bytes badCheck = storedLzmsBuffer(makeContainer({{"a", bytesOf("x")}}));
  badCheck[6] ^= 1;
  const std::pair<Bytes, std::vector<std::int32_t>> cases[] = {
      {badCheck, {2}},                                                        // does not decompress
      {storedLzmsBuffer(makeContainer({{"a/../b", bytesOf("x")}})), {2, 45}}, // does not validate
      {storedLzmsBuffer(bytesOf("KNPK\1\0\0\0")), {2, 45}},
  };
  for (const auto& [payload, progress] : cases) {
    usePayload(payload);
    std::wstring error;
    EXPECT_FALSE(runInstallFresh(error));
    EXPECT_EQ(error, std::wstring(say(said::DamagedPackage)));
    EXPECT_EQ(Progress, progress);
    EXPECT_FALSE(fileExists(installDir_));
  }
}

// A file and then a file named as its temporary sibling: the first is in
// place before the second is written, so both arrive whole.
TEST_F(Install, AFileAndThenItsTemporarySiblingBothArrive) {
  std::wstring error;
  const std::vector<TestFile> files = {{"a.dll", bytesOf("the file")},
                                       {"A.DLL.new", bytesOf("a file of that name")},
                                       {"z.txt", bytesOf("after them")}};
  ASSERT_TRUE(install(files, error)) << utf8(error);
  expectInstalled(files);
  ASSERT_TRUE(install(files, error)) << utf8(error); // over itself, as an update
  expectInstalled(files);
  EXPECT_FALSE(fileExists(installDir_ + L"\\A.DLL.new.new"));
}

// Opened by another program after the checks before the first write, when
// no check could see it, and held past the wait for a holder that lets go:
// every ".new" was written (progress 90), the switch stops at that file and
// puts back what it switched, so every file is as it was.
TEST_F(Install, AFileHeldOpenWhenItsSwitchComesLeavesEveryFileAsItWas) {
  std::wstring error;
  ASSERT_TRUE(install(
      {{"1.txt", bytesOf("old1")}, {"2.txt", bytesOf("old2")}, {"3.txt", bytesOf("old3")}}, error));
  const std::wstring held = installDir_ + L"\\2.txt";
  const std::wstring ready = uniqueTempDir(L"ready") + L"\\ready";
  UniqueHandle holder;
  AfterChecks holding([&] {
    holder.reset(startProcess(L"\"" + harnessPath("KNOLVA_STANDIN_EXE") +
                              L"\" --no-mutex --hold-file \"" + held + L"\" --ready \"" + ready +
                              L"\" --exit-after 60000"));
    EXPECT_TRUE(waitForFile(ready, holder.get()));
  });

  EXPECT_FALSE(install(
      {{"1.txt", bytesOf("new1")}, {"2.txt", bytesOf("new2")}, {"3.txt", bytesOf("new3")}}, error));
  EXPECT_EQ(error, std::wstring(say(said::CouldNotWrite)) + held);
  EXPECT_EQ(Progress, (std::vector<std::int32_t>{2, 45, 60, 75, 90}));
  EXPECT_EQ(readFileBytes(installDir_ + L"\\1.txt"), bytesOf("old1"));
  EXPECT_EQ(readFileBytes(held), bytesOf("old2"));
  EXPECT_EQ(readFileBytes(installDir_ + L"\\3.txt"), bytesOf("old3"));
  EXPECT_TRUE(leftoverNewFiles().empty());
  EXPECT_FALSE(fileExists(installDir_ + L"\\.k-nolva-replaced"));
  EXPECT_TRUE(holding.ran());
  TerminateProcess(holder.get(), 0);
}

// Old versions that an earlier run could not delete wait in the numbered
// folders of the hidden aside folder: the next run deletes every one (a
// read-only one too) but one still held, whose name its own switch passes
// over, and the run after that one is let go deletes it and the folders.
TEST_F(Install, OldFilesLeftAsideGoWithTheNextRuns) {
  std::vector<TestFile> v1, v2;
  for (int i = 0; i < 70; ++i) { // more than one numbered folder's worth
    v1.push_back({"f" + std::to_string(i) + ".txt", bytesOf("old " + std::to_string(i))});
    v2.push_back({"f" + std::to_string(i) + ".txt", bytesOf("new " + std::to_string(i))});
  }
  std::wstring error;
  ASSERT_TRUE(install(v1, error)) << utf8(error);
  const std::wstring aside = installDir_ + L"\\.k-nolva-replaced";
  for (const wchar_t* name : {L"0\\3", L"1\\64", L"1\\65"}) {
    const std::wstring path = aside + L"\\" + name;
    SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
    writeFileBytes(path, bytesOf("an earlier run's old file"));
  }
  ASSERT_TRUE(SetFileAttributesW((aside + L"\\1\\65").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::function<void()> letGo = holdInAnotherProcess(aside + L"\\1\\64", 60000);

  ASSERT_TRUE(install(v2, error)) << utf8(error);
  for (const TestFile& file : v2)
    EXPECT_EQ(readFileBytes(inDir(installDir_, file.name)), file.data) << file.name;
  EXPECT_FALSE(fileExists(aside + L"\\0"));
  EXPECT_FALSE(fileExists(aside + L"\\1\\65"));
  EXPECT_EQ(readFileBytes(aside + L"\\1\\64"), bytesOf("an earlier run's old file"));

  letGo();
  ASSERT_TRUE(install(v2, error)) << utf8(error);
  EXPECT_FALSE(fileExists(aside));
  EXPECT_TRUE(leftoverNewFiles().empty());
}

// The length of every pause the wait for a running k-nolva makes, counted in
// place of the pauses themselves: no test here measures the time it took.
std::vector<std::uint32_t> Pauses;

// A running k-nolva: the stand-in holds the mutex and, unless told otherwise,
// owns a "KNolvaMain" window.
class RunningProduct : public Install {
protected:
  std::wstring record_;
  UniqueHandle process_;

  // The pauses from here on are counted instead of slept.
  void countPauses() {
    Pauses.clear();
    setPauseHookForTesting([](std::uint32_t milliseconds) { Pauses.push_back(milliseconds); });
  }

  void start(const wchar_t* switches) {
    const std::wstring dir = uniqueTempDir(L"standin");
    record_ = dir + L"\\record.txt";
    process_.reset(startProcess(L"\"" + harnessPath("KNOLVA_STANDIN_EXE") + L"\" " + switches +
                                L" --record \"" + record_ + L"\" --ready \"" + dir +
                                L"\\ready\" --exit-after 60000"));
    ASSERT_TRUE(waitForFile(dir + L"\\ready", process_.get()));
  }
  void TearDown() override {
    setPauseHookForTesting(nullptr);
    if (process_.valid())
      TerminateProcess(process_.get(), 0);
    Install::TearDown();
  }
  int closeMessages() {
    const std::wstring text = readTextFile(record_);
    int count = 0;
    for (std::size_t at = text.find(L"WM_CLOSE"); at != std::wstring::npos;
         at = text.find(L"WM_CLOSE", at + 1))
      ++count;
    return count;
  }
};

const std::vector<std::uint32_t> FiftyPausesOf100Ms(50, 100);

TEST_F(RunningProduct, ThatIgnoresCloseFailsTheInstall) {
  SKIP_WITHOUT_DESKTOP();
  start(L"--ignore-close");
  countPauses();
  std::wstring error;
  EXPECT_FALSE(install({{"a", bytesOf("x")}}, error));
  EXPECT_EQ(error, std::wstring(say(said::RunningProduct)));
  EXPECT_EQ(Progress, std::vector<std::int32_t>{2});
  EXPECT_FALSE(fileExists(installDir_));
  // Asked on every one of the 50 passes; the stand-in may still be reading the last.
  for (int settle = 0; settle < 20 && closeMessages() < 50; ++settle)
    Sleep(100);
  EXPECT_EQ(closeMessages(), 50);
  EXPECT_EQ(Pauses, FiftyPausesOf100Ms); // not fewer, not of 10 ms
}

// Only SYNCHRONIZE is granted on this mutex: the test opens it with exactly
// that right and no more, so it still sees k-nolva running.
TEST_F(RunningProduct, AMutexThatGrantsOnlySynchronizeCounts) {
  UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;0x00100000;;;WD)", SDDL_REVISION_1, descriptor.put(), nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  UniqueHandle mutex(CreateMutexW(&attributes, FALSE, L"k-nolva-single-instance"));
  ASSERT_TRUE(mutex.valid());
  UniqueHandle fullAccess(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"k-nolva-single-instance"));
  ASSERT_FALSE(fullAccess.valid()) << "the platform does not check the mutex's security";

  countPauses();
  std::wstring error;
  EXPECT_FALSE(install({{"a", bytesOf("x")}}, error));
  EXPECT_EQ(Pauses, FiftyPausesOf100Ms);
  EXPECT_EQ(error, std::wstring(say(said::RunningProduct)));
  EXPECT_FALSE(fileExists(installDir_));
}

// A window of k-nolva's class without its mutex is not a running k-nolva:
// it gets no WM_CLOSE, and nothing waits.
TEST_F(RunningProduct, NotRunningMeansNoMessageAndNoPause) {
  SKIP_WITHOUT_DESKTOP();
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = L"KNolvaMain";
  ASSERT_TRUE(RegisterClassW(&windowClass));
  HWND window = CreateWindowW(L"KNolvaMain", L"k-nolva", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  countPauses();
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(waitForRunningProductToClose());
  EXPECT_EQ(Pauses, std::vector<std::uint32_t>{});
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, window, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  DestroyWindow(window);
  UnregisterClassW(L"KNolvaMain", nullptr);
}

TEST_F(RunningProduct, WithoutAWindowFailsTheInstall) {
  start(L"--no-window");
  countPauses();
  std::wstring error;
  EXPECT_FALSE(install({{"a", bytesOf("x")}}, error));
  EXPECT_EQ(Pauses, FiftyPausesOf100Ms);
  EXPECT_EQ(error, std::wstring(say(said::RunningProduct)));
  EXPECT_FALSE(fileExists(installDir_));
}

// Real pauses: k-nolva gets the time to close.
TEST_F(RunningProduct, ThatClosesLetsTheInstallProceed) {
  SKIP_WITHOUT_DESKTOP();
  start(L"");
  std::wstring error;
  EXPECT_TRUE(install({{"a", bytesOf("x")}}, error));
  EXPECT_EQ(WaitForSingleObject(process_.get(), 10000), WAIT_OBJECT_0);
  EXPECT_GE(closeMessages(), 1);
}

// The pauses counted above are real sleeps of their whole length. Only a
// lower bound: a busy machine makes them longer, never shorter.
TEST_F(RunningProduct, APauseSleepsItsWholeLength) {
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  for (int i = 0; i < 10; ++i)
    pauseFor(100);
  QueryPerformanceCounter(&after);
  EXPECT_GE((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 900);
}

} // namespace
