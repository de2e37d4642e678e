// The checks before the first write of an install: too little room, a file
// another program holds, a package too large for the memory left, and the
// install lock. An update that fails them leaves the working version byte
// for byte as it was. The updates run on the real-shaped stand-in, through
// the real setup (its exit code) and through the install routine in this
// process (its message).
#include "common/install_lock.h"
#include "common/install_place.h"
#include "common/known_folders.h"
#include "common/localized_text.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "expected_words.h"
#include "held_install_lock.h"
#include "install/install.h"
#include "install/preflight.h"
#include "install/room.h"
#include "install_promises.h"
#include "package/container.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"

#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

std::wstring couldNotWrite(const std::wstring& path) {
  return say(said::CouldNotWrite) + path;
}

std::wstring spaceWords(const std::wstring& disk, std::uint64_t neededMb, std::uint64_t freeMb) {
  return sayAround(said::NoSpace, {disk, std::to_wstring(neededMb), std::to_wstring(freeMb)});
}

std::wstring memoryWords(std::uint64_t neededMb) {
  return sayAround(said::NoMemory, {std::to_wstring(neededMb)});
}

constexpr std::uint64_t MiB = 1 << 20;

// A shortfall never shows as two equal figures: what is needed is rounded
// up, what is free down.
TEST(InstallChecksFigures, FiguresAreWholeMegabytesRoundedAgainstTheInstall) {
  const struct {
    std::uint64_t bytes, needed, available;
  } rows[] = {
      {0, 0, 0},
      {1, 1, 0},
      {MiB - 1, 1, 0},
      {MiB, 1, 1},
      {MiB + 1, 2, 1},
      {812 * MiB, 812, 812},
      {5ull << 30, 5120, 5120},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(megabytesNeeded(row.bytes), row.needed) << row.bytes;
    EXPECT_EQ(megabytesAvailable(row.bytes), row.available) << row.bytes;
  }
  EXPECT_EQ(notEnoughSpaceText(L"C:", 812 * MiB - 5, 97 * MiB + 5), spaceWords(L"C:", 812, 97));
  EXPECT_EQ(notEnoughSpaceText(L"C:", MiB + 1, MiB + MiB - 1), spaceWords(L"C:", 2, 1));
  EXPECT_EQ(notEnoughMemoryText(5ull << 30), memoryWords(5120));
  // A disk whose name looks like a mark keeps it: the figures go where the
  // text has its marks, never into the name.
  EXPECT_EQ(notEnoughSpaceText(L"Z:\\disk{2}{3}", 2 * MiB, MiB),
            spaceWords(L"Z:\\disk{2}{3}", 2, 1));
}

// Every file below `dir`, by its path below it, with its bytes.
std::map<std::wstring, Bytes> filesBelow(const std::wstring& dir) {
  std::map<std::wstring, Bytes> files;
  namespace fs = std::filesystem;
  for (const auto& item : fs::recursive_directory_iterator(fs::path(dir)))
    if (item.is_regular_file())
      files[fs::relative(item.path(), fs::path(dir)).wstring()] = readFileBytes(item.path());
  return files;
}

// The stand-in application as a second version: every file of the package
// the build made, each with bytes of its own added, in the same order.
const std::vector<TestFile>& standinV2() {
  static const std::vector<TestFile> files = [] {
    PackageBytes package;
    bool loaded = false;
    {
      const PackageFromSetup v1(standinSetup());
      loaded = loadPackage(package);
    }
    std::vector<ContainerEntry> entries;
    std::uint64_t offset = 0, total = 0;
    if (!loaded || !readContainer(package, entries, offset, total))
      throw std::runtime_error("cannot read the stand-in's package");
    std::vector<TestFile> out;
    for (const ContainerEntry& entry : entries) {
      Bytes data(package.begin() + static_cast<std::ptrdiff_t>(offset),
                 package.begin() + static_cast<std::ptrdiff_t>(offset + entry.size));
      for (const char c : std::string_view(" (version 2)"))
        data.push_back(static_cast<std::uint8_t>(c));
      out.push_back({std::string(entry.name), std::move(data)});
      offset += entry.size;
    }
    return out;
  }();
  return files;
}

class InstallChecks : public ::testing::Test {
protected:
  void SetUp() override {
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    forgetEveryInstall();
    (void)writersFromHarness();
  }
  void TearDown() override {
    setPauseHookForTesting(nullptr);
    setWriterCountForTesting(0);
    forgetFreeSpaceForTesting();
    forgetEveryInstall();
  }

  // Installs the stand-in (or `from`) with the real setup, then updates it
  // to `update` (`standinV2` unless given) through both roads, each from that install:
  // with `arrange`'s fault (it returns what undoes it), the update must
  // fail, with a message that `checkMessage` accepts, and leave every file
  // as it was, those of the fault included. Returns the real setup of the
  // update.
  std::wstring expectTheUpdateRefused(const std::function<std::function<void()>()>& arrange,
                                      const std::function<void(const std::wstring&)>& checkMessage,
                                      const std::vector<TestFile>& update = standinV2(),
                                      const std::wstring& from = standinSetup()) {
    const std::wstring& v1 = from;
    const std::wstring v2 = setupWithPayload(storedLzmsBuffer(makeContainer(update)));
    for (const bool inProcess : {true, false}) {
      SCOPED_TRACE(inProcess ? "install routine" : "setup /S");
      forgetEveryInstall();
      EXPECT_EQ(runAndWait(L"\"" + v1 + L"\" /S"), 0u);
      EXPECT_GT(filesBelow(expectedInstallDir()).size(), 50u);
      const std::function<void()> undo = arrange();
      const std::map<std::wstring, Bytes> before = filesBelow(expectedInstallDir());
      if (inProcess) {
        // A holder that stays is asked again for a few seconds: here at once.
        setPauseHookForTesting([](std::uint32_t) {});
        const InstallFromSetup run = installFromSetup(v2);
        setPauseHookForTesting(nullptr);
        EXPECT_FALSE(run.installed);
        checkMessage(run.error);
        EXPECT_EQ(run.progress, 45);
      } else {
        EXPECT_EQ(runAndWait(L"\"" + v2 + L"\" /S"), 1u);
      }
      // Byte for byte, and nothing more: no ".new" left.
      EXPECT_TRUE(filesBelow(expectedInstallDir()) == before) << "the install changed";
      undo();
    }
    return v2;
  }
};

TEST_F(InstallChecks, AnUpdateWithAFileHeldLateInThePackageChangesNothing) {
  const std::vector<TestFile>& v2 = standinV2();
  const std::wstring held = inDir(expectedInstallDir(), v2[v2.size() - 2].name);
  expectTheUpdateRefused([&] { return holdInAnotherProcess(held, 120000); },
                         [&](const std::wstring& error) { EXPECT_EQ(error, couldNotWrite(held)); });
}

// Two files held, early and late in the package: the checks look at several
// files at once, and still name the first that is refused in package order.
TEST_F(InstallChecks, OfTwoHeldFilesTheFirstInPackageOrderIsNamed) {
  const std::vector<TestFile>& v2 = standinV2();
  const std::wstring early = inDir(expectedInstallDir(), v2[1].name);
  const std::wstring late = inDir(expectedInstallDir(), v2[v2.size() - 2].name);
  expectTheUpdateRefused(
      [&] {
        const std::function<void()> letGoLate = holdInAnotherProcess(late, 120000);
        const std::function<void()> letGoEarly = holdInAnotherProcess(early, 120000);
        return std::function<void()>([=] {
          letGoLate();
          letGoEarly();
        });
      },
      [&](const std::wstring& error) { EXPECT_EQ(error, couldNotWrite(early)); });
}

// However another program holds a file late in the package for its data or
// for deletion, or the ".new" an earlier run left beside it, and holds it
// past the wait for a holder that lets go: the switch that would replace it
// fails, so the check refuses it before the first write, naming what is
// held.
TEST_F(InstallChecks, AnUpdateWithAFileHeldInAnyWayChangesNothing) {
  const std::vector<TestFile>& v2 = standinV2();
  const std::wstring late = inDir(expectedInstallDir(), v2[v2.size() - 2].name);
  constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const struct {
    const char* what;
    std::wstring path;
    DWORD access;
    bool leftByAnEarlierRun;
  } rows[] = {
      {"read, sharing everything (an indexer)", late, GENERIC_READ, false},
      {"written and deleted, sharing everything", late, GENERIC_READ | GENERIC_WRITE | DELETE,
       false},
      {"a .new left by an earlier run, held", late + L".new", GENERIC_READ, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    expectTheUpdateRefused(
        [&] {
          if (row.leftByAnEarlierRun)
            writeFileBytes(row.path, bytesOf("an earlier run's .new"));
          auto held = std::make_shared<UniqueFile>(CreateFileW(
              row.path.c_str(), row.access, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
          EXPECT_TRUE(held->valid()) << GetLastError();
          return std::function<void()>([held, row] {
            held->reset();
            if (row.leftByAnEarlierRun)
              (void)DeleteFileW(row.path.c_str());
          });
        },
        [&](const std::wstring& error) { EXPECT_EQ(error, couldNotWrite(row.path)); });
  }
}

// A holder that lets go within a few seconds, or that holds the file only
// for its attributes (which stops no switch), and a file the user made
// read-only: the update goes through, by the real setup, and every file is
// the new version with nothing left beside them.
TEST_F(InstallChecks, AnUpdateGoesThroughAHolderThatLetsGoAndAReadOnlyFile) {
  const std::vector<TestFile>& v2 = standinV2();
  const std::wstring late = inDir(expectedInstallDir(), v2[v2.size() - 2].name);
  const std::wstring v2Setup = setupWithPayload(storedLzmsBuffer(makeContainer(v2)));
  const struct {
    const char* what;
    std::function<std::function<void()>()> arrange;
  } rows[] = {
      {"a late file held without sharing for 2 seconds by another process",
       [&] {
         holdInAnotherProcess(late, 2000); // lets go by itself
         return std::function<void()>([] {});
       }},
      {"a late file opened for its attributes only, all along",
       [&] {
         auto held = std::make_shared<UniqueFile>(
             CreateFileW(late.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
         EXPECT_TRUE(held->valid()) << GetLastError();
         return std::function<void()>([held] { held->reset(); });
       }},
      {"a late file made read-only by the user",
       [&] {
         EXPECT_TRUE(SetFileAttributesW(late.c_str(), FILE_ATTRIBUTE_READONLY));
         return std::function<void()>([] {});
       }},
  };
  std::map<std::wstring, Bytes> expected;
  for (const TestFile& file : v2)
    expected[inDir(L"", file.name).substr(1)] = file.data;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    forgetEveryInstall();
    EXPECT_EQ(runAndWait(L"\"" + standinSetup() + L"\" /S"), 0u);
    const std::function<void()> undo = row.arrange();
    EXPECT_EQ(runAndWait(L"\"" + v2Setup + L"\" /S"), 0u);
    undo();
    EXPECT_TRUE(filesBelow(expectedInstallDir()) == expected) << "the install is not v2";
    EXPECT_TRUE(productRegistered());
  }
}

// A file of the user's where the update needs a folder (a file "m9" where
// "m9\\..." files go, late in the package): refused before the first write,
// naming that file.
TEST_F(InstallChecks, AnUpdateThatNeedsAFolderWhereAFileIsChangesNothing) {
  std::vector<TestFile> update = standinV2();
  update.push_back({"lib/m9/a.dll", bytesOf("below a folder that is a file")});
  const std::wstring folder = expectedInstallDir() + L"\\lib";
  const std::wstring inTheWay = folder + L"\\m9";
  expectTheUpdateRefused(
      [&] {
        (void)CreateDirectoryW(folder.c_str(), nullptr);
        writeFileBytes(inTheWay, bytesOf("a file, not a folder"));
        return std::function<void()>([&] { removeTree(folder); });
      },
      [&](const std::wstring& error) { EXPECT_EQ(error, couldNotWrite(inTheWay)); }, update);
}

// The uninstaller that Windows' list of programs starts runs from the
// installed Uninstall.exe for the whole removal, its copy in the temp folder
// doing the work, and holds no lock meanwhile: an update then must not
// replace KNolva.exe and stop at Uninstall.exe, and says that a removal is
// running.
TEST_F(InstallChecks, AnUpdateWhileAnUninstallerIsStartingChangesNothing) {
  const std::wstring uninstaller = expectedInstallDir() + L"\\Uninstall.exe";
  expectTheUpdateRefused(
      [&] {
        std::wstring commandLine = L"\"" + uninstaller + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // Held at its first instruction: its image is open, nothing of it ran.
        EXPECT_TRUE(CreateProcessW(uninstaller.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   CREATE_SUSPENDED, nullptr, nullptr, &startup, &started));
        auto process = std::make_shared<UniqueHandle>(started.hProcess);
        CloseHandle(started.hThread);
        return std::function<void()>([process] {
          TerminateProcess(process->get(), 0);
          WaitForSingleObject(process->get(), 10000);
        });
      },
      [&](const std::wstring& error) { EXPECT_EQ(error, say(said::AnotherRun)); });
}

// `count` files of `size` bytes in a folder, each with bytes of its own and
// of `version`'s.
std::vector<TestFile> sameSizedFiles(std::size_t count, std::size_t size, std::uint8_t version) {
  std::vector<TestFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes data(size);
    for (std::size_t j = 0; j < size; ++j)
      data[j] = static_cast<std::uint8_t>(i * 31 + j * 7 + (j >> 10) + version * 101);
    files.push_back({"data/part" + std::to_string(i) + ".bin", std::move(data)});
  }
  return files;
}

std::uint64_t totalSize(const std::vector<TestFile>& files) {
  std::uint64_t total = 0;
  for (const TestFile& file : files)
    total += file.data.size();
  return total;
}

// On the 64 MiB disk of mounted_faults.sh: an install of 60 files of
// 400 KiB (24 MiB), and the room left beside it by another program's file:
// less than the package, more than an update of the same sizes needs in
// package order (its largest file, a record per file and the margin).
constexpr std::size_t ManyFiles = 60, FileSize = 400 << 10;
constexpr std::uint64_t RoomLeft = 20 * MiB;

// Local AppData on the small disk, and the older version there.
class OnTheSmallDisk : public InstallChecks {
protected:
  void SetUp() override {
    if (!std::getenv("KNOLVA_SMALL_DISK"))
      GTEST_SKIP() << "needs the small mount of mounted_faults.sh";
    InstallChecks::SetUp();
    disk_ = harnessPath("KNOLVA_SMALL_DISK");
    localAppData_.emplace(L"Local AppData", disk_);
    v1_ = setupWithPayload(storedLzmsBuffer(makeContainer(sameSizedFiles(ManyFiles, FileSize, 1))));
  }
  void TearDown() override {
    (void)DeleteFileW(filler().c_str());
    InstallChecks::TearDown();
    localAppData_.reset();
  }
  std::wstring filler() const { return disk_ + L"\\another program's file"; }

  std::wstring disk_, v1_;
  std::optional<RedirectedShellFolder> localAppData_;
};

// Every file of an update of the same sizes replaces one: with less room
// than the package, but room for its largest file at a time, it goes
// through, by both roads and whatever the number of writers ahead.
TEST_F(OnTheSmallDisk, AnUpdateWithRoomInPackageOrderGoesThrough) {
  const std::vector<TestFile> v2 = sameSizedFiles(ManyFiles, FileSize, 2);
  const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer(v2)));
  for (const bool inProcess : {true, false}) {
    SCOPED_TRACE(inProcess ? "install routine" : "setup /S");
    forgetEveryInstall();
    ASSERT_EQ(runAndWait(L"\"" + v1_ + L"\" /S"), 0u);
    fillVolume(filler(), RoomLeft);
    ASSERT_LT(freeBytes(disk_ + L"\\"), totalSize(v2));
    if (inProcess) {
      const InstallFromSetup run = installFromSetup(setup);
      EXPECT_TRUE(run.installed) << utf8(run.error);
    } else {
      EXPECT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
    }
    // v2 byte for byte, and nothing more: no ".new" left.
    std::map<std::wstring, Bytes> expected;
    for (const TestFile& file : v2)
      expected[inDir(L"", file.name).substr(1)] = file.data;
    EXPECT_TRUE(filesBelow(expectedInstallDir()) == expected) << "the install is not v2";
    (void)DeleteFileW(filler().c_str());
  }
}

// An update whose files all grow, with the same room: it needs the growth of
// every file before the last, the last whole, and the margin. Refused with
// that figure and the free one, every file as it was; with the room back it
// goes through.
TEST_F(OnTheSmallDisk, AnUpdateOnADiskWithTooLittleRoomChangesNothing) {
  const std::vector<TestFile> v2 = sameSizedFiles(ManyFiles, FileSize * 3 / 2, 2);
  const std::vector<FileRoom> room(ManyFiles, FileRoom{FileSize * 3 / 2, FileSize});
  const std::uint64_t neededMb = megabytesNeeded(spaceNeeded(room, volumeShapeOf(L"NTFS", 4096)));
  const std::wstring setup = expectTheUpdateRefused(
      [&] {
        fillVolume(filler(), RoomLeft);
        return std::function<void()>([&] { (void)DeleteFileW(filler().c_str()); });
      },
      [&](const std::wstring& error) {
        // The disk as the user knows it (under Wine, the mounted folder),
        // the figure needed, and the free one as the disk reports it.
        EXPECT_EQ(error, spaceWords(disk_, neededMb, freeBytes(disk_ + L"\\") / MiB));
      },
      v2, v1_);
  EXPECT_GT(neededMb, RoomLeft / MiB);
  EXPECT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
  for (const TestFile& file : v2)
    EXPECT_EQ(readFileBytes(inDir(expectedInstallDir(), file.name)), file.data) << file.name;
}

// A package without files writes nothing: a disk with less free room than
// the margin takes it, by both roads.
TEST_F(OnTheSmallDisk, AnEmptyPackageGoesThroughOnANearlyFullDisk) {
  const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer({})));
  fillVolume(filler(), MiB);
  ASSERT_LT(freeBytes(disk_ + L"\\"), SpaceMarginBytes);
  const InstallFromSetup run = installFromSetup(setup);
  EXPECT_TRUE(run.installed) << utf8(run.error);
  forgetEveryInstall();
  EXPECT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
}

// The same room on the install folder's own disk, as the checks are told its
// free space (so that the check kit runs it on Windows, where nothing is
// mounted): only package order fits, which needs what each old file frees,
// read through an open that may ask for it. The update goes through.
TEST_F(InstallChecks, AnUpdateWithRoomOnlyInPackageOrderCountsWhatTheOldFilesFree) {
  const std::vector<TestFile> v2 = sameSizedFiles(ManyFiles, FileSize, 2);
  const std::wstring v1 =
      setupWithPayload(storedLzmsBuffer(makeContainer(sameSizedFiles(ManyFiles, FileSize, 1))));
  ASSERT_EQ(runAndWait(L"\"" + v1 + L"\" /S"), 0u);
  setFreeSpaceForTesting(RoomLeft);
  const InstallFromSetup run =
      installFromSetup(setupWithPayload(storedLzmsBuffer(makeContainer(v2))));
  forgetFreeSpaceForTesting();
  EXPECT_TRUE(run.installed) << utf8(run.error);
  for (const TestFile& file : v2)
    EXPECT_EQ(readFileBytes(inDir(expectedInstallDir(), file.name)), file.data) << file.name;
}

// A machine short of memory, through the loader's seam: the buffer for the
// decompressed package is refused once.
TEST_F(InstallChecks, APackageTooLargeForTheMemoryLeftHasItsOwnReason) {
  const std::wstring setup = setupWithPayload(readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE")));
  const PackageFromSetup from(setup);
  PackageBytes package;
  ASSERT_TRUE(loadPackage(package));

  refuseNextPackageBufferForTesting();
  PackageBytes refused;
  std::uint64_t refusedBytes = 0;
  EXPECT_FALSE(loadPackage(refused, refusedBytes));
  EXPECT_EQ(refusedBytes, package.size());

  refuseNextPackageBufferForTesting();
  std::atomic<std::int32_t> progress{0};
  std::wstring error;
  EXPECT_FALSE(runInstall(progress, error));
  EXPECT_EQ(error, memoryWords((package.size() + MiB - 1) / MiB));
  EXPECT_EQ(progress.load(), 2);
  EXPECT_FALSE(fileExists(expectedInstallDir()));

  // Refused once: with its memory the same package installs.
  error.clear();
  EXPECT_TRUE(runInstall(progress, error)) << utf8(error);
}

// A damaged package is still the damaged one, not a lack of memory.
TEST_F(InstallChecks, ADamagedPackageIsNotALackOfMemory) {
  const std::wstring setup = setupWithPayload(readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE")),
                                              PayloadDigest::AsBuilt);
  const PackageFromSetup from(setup);
  PackageBytes package;
  std::uint64_t refusedBytes = 1;
  EXPECT_FALSE(loadPackage(package, refusedBytes));
  EXPECT_EQ(refusedBytes, 0u);
}

// Where both programs work: through any "Programs" (a mount or a link the
// user made included), into a k-nolva folder that is never a link; and
// "Programs" goes with the last uninstall only when it is a plain folder.
TEST(InstallPlace, ProgramsMayLeadAnywhereTheInstallFolderNowhere) {
  using enum FolderKind;
  const struct {
    FolderKind programs, installDir;
    InstallPlace place;
    bool programsMayGo;
  } rows[] = {
      {Missing, Missing, InstallPlace::Usable, true},
      {Plain, Missing, InstallPlace::Usable, true},
      {Plain, Plain, InstallPlace::Usable, true},
      {Link, Missing, InstallPlace::Usable, false},
      {Link, Plain, InstallPlace::Usable, false},
      {Plain, Link, InstallPlace::InstallDirIsALink, true},
      {Link, Link, InstallPlace::InstallDirIsALink, false},
  };
  for (const auto& row : rows) {
    const InstallPlaceVerdict verdict = installPlaceVerdict(row.programs, row.installDir);
    EXPECT_EQ(verdict.place, row.place)
        << static_cast<int>(row.programs) << " " << static_cast<int>(row.installDir);
    EXPECT_EQ(verdict.programsMayGo, row.programsMayGo)
        << static_cast<int>(row.programs) << " " << static_cast<int>(row.installDir);
  }
}

// The meaning of each answer to an attempt at the lock file, by what the
// path holds just afterwards.
TEST(InstallLock, EachAttemptHasOneMeaning) {
  constexpr DWORD None = INVALID_FILE_ATTRIBUTES;
  constexpr bool Pending = true;
  const struct {
    const char* what;
    DWORD openError;
    bool deletePending;
    DWORD attributes;
    LockAttempt means;
  } rows[] = {
      {"opened", ERROR_SUCCESS, false, 0, LockAttempt::Taken},
      {"held without sharing by another run", ERROR_SHARING_VIOLATION, false, FILE_ATTRIBUTE_HIDDEN,
       LockAttempt::Busy},
      // Let go by its run, still open in another program (a backup, an indexer).
      {"waiting to be deleted", ERROR_ACCESS_DENIED, Pending, None, LockAttempt::DeletePending},
      {"waiting to be deleted, still listed", ERROR_ACCESS_DENIED, Pending, FILE_ATTRIBUTE_HIDDEN,
       LockAttempt::DeletePending},
      {"a folder where the file goes", ERROR_ACCESS_DENIED, false, FILE_ATTRIBUTE_DIRECTORY,
       LockAttempt::InTheWay},
      {"a read-only file there", ERROR_ACCESS_DENIED, false, FILE_ATTRIBUTE_READONLY,
       LockAttempt::InTheWay},
      {"a file shut to us", ERROR_ACCESS_DENIED, false, FILE_ATTRIBUTE_HIDDEN,
       LockAttempt::InTheWay},
      {"a folder that refuses new files", ERROR_ACCESS_DENIED, false, None, LockAttempt::NotMade},
      {"no profile folder", ERROR_PATH_NOT_FOUND, false, None, LockAttempt::NotMade},
      {"a read-only volume", ERROR_WRITE_PROTECT, false, None, LockAttempt::NotMade},
  };
  for (const auto& row : rows)
    EXPECT_EQ(lockAttempt(row.openError, row.deletePending, row.attributes), row.means) << row.what;
}

// A hidden file in the user's own profile folder, which no other account
// may open: one for every session of the user, open without sharing while a
// run holds the lock, and gone once it lets go.
TEST_F(InstallChecks, TheLockIsOneFileOfTheUsersOwnForEverySession) {
  const std::wstring path =
      knownFolderPath(FOLDERID_Profile, FolderLookup::AsIs) + L"\\k-nolva-install.lock";
  EXPECT_EQ(installLockPath(), path);
  EXPECT_FALSE(fileExists(path));
  {
    HeldInstallLock held;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    const UniqueFile other(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(other.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(fileExists(path));
}

// Made by a token without any privilege and with the administrators' group
// for deny only, as a standard user's: no privilege is needed for a mutex in
// that namespace (only sections need one there).
TEST_F(InstallChecks, AStandardUserTakesTheLock) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &raw));
  const UniqueHandle own(raw);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  UniqueSid administrators;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, administrators.put()));
  SID_AND_ATTRIBUTES denied{administrators.get(), 0};
  HANDLE restricted = nullptr;
  const BOOL made = CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 1, &denied, 0, nullptr,
                                          0, nullptr, &restricted);
  ASSERT_TRUE(made) << GetLastError();
  const UniqueHandle standard(restricted);
  HANDLE rawCopy = nullptr;
  ASSERT_TRUE(DuplicateToken(standard.get(), SecurityImpersonation, &rawCopy));
  const UniqueHandle impersonation(rawCopy);
  bool held = false;
  std::uint32_t error = 0;
  std::thread([&] {
    if (!SetThreadToken(nullptr, impersonation.get()))
      return;
    {
      const InstallLock lock;
      held = lock.held();
      error = lock.error();
    }
    (void)RevertToSelf();
  }).join();
  EXPECT_TRUE(held) << error;
}

std::vector<std::uint32_t> Pauses;

// The install routine in this process takes its package from a copy of the
// setup carrying the smallest real one, for as long as the module lives.
UniqueModule useMinimalPackage() {
  const std::wstring setup = setupWithPayload(readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE")));
  UniqueModule module(LoadLibraryExW(setup.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  setPackageModuleForTesting(module.get());
  return module;
}

// A folder where the lock file goes: no run holds it, and no wait would
// mend it, so the install says so at once, with the path and what to do.
// (A read-only file there is the table's: Wine, run as root, opens it.)
TEST_F(InstallChecks, ALockThatCannotBeMadeIsNotAnotherRun) {
  const UniqueModule module = useMinimalPackage();
  const std::wstring squatter = installLockPath();
  ASSERT_TRUE(CreateDirectoryW(squatter.c_str(), nullptr));
  Pauses.clear();
  setPauseHookForTesting([](std::uint32_t ms) { Pauses.push_back(ms); });

  std::atomic<std::int32_t> progress{0};
  std::wstring error;
  EXPECT_FALSE(runInstall(progress, error));
  EXPECT_EQ(error, sayAround(said::LockInTheWay, {squatter}));
  EXPECT_TRUE(Pauses.empty());
  EXPECT_FALSE(fileExists(expectedInstallDir()));
  setPauseHookForTesting(nullptr);
  EXPECT_TRUE(RemoveDirectoryW(squatter.c_str()));
}

// A run let the lock go while another program (here, this test) had the file
// open for its attributes only, which sharing does not stop, as a backup
// agent or an indexer does: the file waits to be deleted until that program
// lets go. No run holds it, so the install goes on at once, under the second
// name. Wine keeps no file waiting to be deleted: there it is skipped.
TEST_F(InstallChecks, ALockFileWaitingToBeDeletedIsNoRun) {
  const std::wstring path = installLockPath();
  std::optional<HeldInstallLock> held(std::in_place);
  const UniqueFile looker(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(looker.valid()) << GetLastError();
  held.reset();
  using LastStatus = LONG(WINAPI*)();
  const auto lastStatus = reinterpret_cast<LastStatus>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  const UniqueFile probe(
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (probe.valid() || !lastStatus || lastStatus() != static_cast<LONG>(0xC0000056))
    GTEST_SKIP() << "Windows only: here no file waits to be deleted (Wine keeps it open to all "
                    "until its last handle goes; a Windows that deletes it at once needs no wait)";

  const UniqueModule module = useMinimalPackage();
  Pauses.clear();
  setPauseHookForTesting([](std::uint32_t ms) { Pauses.push_back(ms); });
  std::atomic<std::int32_t> progress{0};
  std::wstring error;
  EXPECT_TRUE(runInstall(progress, error)) << utf8(error);
  EXPECT_TRUE(Pauses.empty());
  EXPECT_TRUE(fileExists(expectedInstallDir() + L"\\KNolva.exe"));
  EXPECT_FALSE(fileExists(path.substr(0, path.rfind(L'\\')) + L"\\k-nolva-install-2.lock"));
}

// A run that found the lock file waiting to be deleted holds the lock under
// its second name: that is another run too, waited for, then named.
TEST_F(InstallChecks, ARunHoldingTheSecondNameIsAnotherRun) {
  const UniqueModule module = useMinimalPackage();
  const std::wstring first = installLockPath();
  const std::wstring second = first.substr(0, first.rfind(L'\\')) + L"\\k-nolva-install-2.lock";
  std::optional<UniqueFile> holder(
      std::in_place, CreateFileW(second.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(holder->valid());
  Pauses.clear();
  setPauseHookForTesting([](std::uint32_t ms) { Pauses.push_back(ms); });

  std::atomic<std::int32_t> progress{0};
  std::wstring error;
  EXPECT_FALSE(runInstall(progress, error));
  EXPECT_EQ(error, std::wstring(say(said::AnotherRun)));
  EXPECT_EQ(Pauses, std::vector<std::uint32_t>(300, 100));
  EXPECT_FALSE(fileExists(expectedInstallDir()));
  EXPECT_FALSE(fileExists(first)); // let go while it waited

  holder.reset();
  Pauses.clear();
  EXPECT_TRUE(runInstall(progress, error)) << utf8(error);
  EXPECT_TRUE(Pauses.empty());
  setPauseHookForTesting(nullptr);
}

} // namespace
