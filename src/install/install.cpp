#include "install/install.h"

#include "common/install_lock.h"
#include "common/install_place.h"
#include "common/known_folders.h"
#include "common/outcome.h"
#include "common/product.h"
#include "common/running_product.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "install/file_switch.h"
#include "install/ordered_writes.h"
#include "install/preflight.h"
#include "install/registration.h"
#include "install/shortcuts.h"
#include "install/staged_writes.h"
#include "install/write_plan.h"
#include "package/package.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

void storeProgress(std::atomic<std::int32_t>& progress, std::int32_t value) {
  progress.exchange(value);
  hookProgressStored(value);
}

// The extraction's share of the progress, stored only when it rises: a
// second way of writing after a first that took nothing starts its count
// again, and the bar must not go back.
struct ExtractionProgress {
  std::atomic<std::int32_t>& cell;
  std::int32_t highest = 0;
};

void storeProgress(ExtractionProgress& progress, std::int32_t value) {
  if (value < progress.highest)
    return;
  progress.highest = value;
  storeProgress(progress.cell, value);
}

std::int32_t extractionProgress(std::uint64_t written, std::uint64_t total) {
  return static_cast<std::int32_t>(45 + written * 45 / std::max<std::uint64_t>(total, 1));
}

// The folders an install makes for its files, as it admits them: each
// folder once per run, parents first. Plain CreateDirectoryW: the shell's
// call looks for desktop.ini in every ancestor and tells the shell about each
// new folder, and over hundreds of folders that costs more than writing
// their files. Failures show up when the first file is written.
struct FolderMaker {
  std::unordered_set<std::wstring> made; // made or found by this run
  std::vector<MadeFolder> created;       // created by this run, in order
};

void makeFolderFor(FolderMaker& folders, std::size_t file, const std::wstring& path) {
  // Nothing is made for a folder of MAX_PATH or more: no file could be
  // written into it on Windows, and Wine, which would make it, must not do
  // more.
  const std::wstring parent = path.substr(0, path.rfind(L'\\'));
  if (parent.size() >= MAX_PATH)
    return;
  for (std::wstring& folder : foldersToMake(parent, folders.made)) {
    if (CreateDirectoryW(folder.c_str(), nullptr))
      folders.created.push_back({file, folder});
    folders.made.insert(std::move(folder));
  }
}

// Writes every file in package order, storing the progress as they land.
// On failure takes back the folders made only for files after the failing
// one (a folder that is not empty stays) and names that file.
StepOutcome writePackageFiles(const std::vector<FileToWrite>& files, const std::wstring& installDir,
                              std::uint64_t total, ExtractionProgress& progress) {
  FolderMaker folders{{installDir}, {}};
  const auto admit = [&](std::size_t i) { makeFolderFor(folders, i, files[i].path); };
  std::uint64_t written = 0;
  const auto committed = [&](std::size_t i) {
    written += files[i].size;
    storeProgress(progress, extractionProgress(written, total));
  };
  std::uint32_t systemError = 0;
  const std::size_t failed =
      writeFilesInOrder(files, installDir, writerCount(), admit, committed, systemError);
  if (failed == files.size())
    return success();
  for (const std::wstring& folder : foldersToTakeBack(folders.created, failed))
    (void)RemoveDirectoryW(folder.c_str());
  return failure(TextId::WriteFailurePrefix, files[failed].path, systemError);
}

// Writes every file's ".new", then switches them all into place, storing
// the progress as each ".new" is written: 90 before the switch. On failure
// the installed version is as it was and the failing file is named.
StepOutcome stageAndSwitchFiles(const std::vector<FileToWrite>& files,
                                const std::wstring& installDir, std::uint64_t total,
                                ExtractionProgress& progress) {
  // Counted in package order, as each file and all before it are written,
  // so the values are those of a file-by-file install. One call at a time.
  std::vector<bool> staged(files.size(), false);
  std::size_t counted = 0;
  std::uint64_t written = 0;
  const auto stagedOne = [&](std::size_t i) {
    staged[i] = true;
    for (; counted < files.size() && staged[counted]; ++counted) {
      written += files[counted].size;
      storeProgress(progress, extractionProgress(written, total));
    }
  };
  const SwitchOutcome outcome = writeAllThenSwitch(files, installDir, writerCount(), stagedOne);
  if (outcome.failed == files.size())
    return success();
  return failure(TextId::WriteFailurePrefix, files[outcome.failed].path, outcome.error);
}

// A failure says why: a damaged package, or one too large for the memory
// left, which downloading again would not mend.
StepOutcome loadPackageOrSayWhy(PackageBytes& package) {
  std::uint64_t refusedBytes = 0;
  if (loadPackage(package, refusedBytes))
    return success();
  if (refusedBytes == 0)
    return failure(TextId::DamagedPackage);
  return {notEnoughMemoryText(refusedBytes)};
}

// Each entry's final path and its bytes in the package, in package order:
// the entries' data lie back to back from `dataOffset`.
std::vector<FileToWrite> filesToWrite(const std::wstring& installDir, const PackageBytes& package,
                                      const std::vector<PackageEntry>& entries,
                                      std::uint64_t dataOffset, const std::vector<bool>& replaces) {
  std::vector<FileToWrite> files;
  files.reserve(entries.size());
  std::uint64_t cursor = dataOffset;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    files.push_back({installDir + L"\\" + entries[i].path, package.data() + cursor, entries[i].size,
                     replaces[i]});
    cursor += entries[i].size;
  }
  return files;
}

// The package's files written below `installDir`, then the registration
// and the shortcuts, whose failures fail nothing.
StepOutcome installPackage(const std::wstring& installDir, std::atomic<std::int32_t>& progress) {
  PackageBytes package;
  if (StepOutcome loaded = loadPackageOrSayWhy(package); !loaded.ok())
    return loaded;
  storeProgress(progress, 45);

  std::vector<PackageEntry> entries;
  std::uint64_t dataOffset = 0;
  std::uint64_t total = 0;
  if (!parsePackage(package, entries, dataOffset, total))
    return failure(TextId::DamagedPackage);
  removeLeftoversAside(installDir);
  WritePlan plan;
  if (StepOutcome checked = checkBeforeWriting(installDir, entries, plan); !checked.ok())
    return checked;
  hookChecksPassed();

  (void)SHCreateDirectoryExW(nullptr, installDir.c_str(), nullptr);
  const bool staged = plan.mode == WriteMode::AllBeforeSwitch && !hookWriteInPackageOrder();
  // In package order a file may be written twice, or through another's
  // name: each is moved aside if it is there at its turn.
  if (!staged)
    plan.replaces.assign(entries.size(), true);
  const std::vector<FileToWrite> files =
      filesToWrite(installDir, package, entries, dataOffset, plan.replaces);
  ExtractionProgress extraction{progress, 45};
  StepOutcome written = staged ? stageAndSwitchFiles(files, installDir, total, extraction)
                               : writePackageFiles(files, installDir, total, extraction);
  // A package of more files than the system lets one process keep open
  // (Wine's own limit, not Windows') goes in package order, as nothing
  // has changed yet.
  if (staged && written.windowsError == ERROR_TOO_MANY_OPEN_FILES)
    written = writePackageFiles(files, installDir, total, extraction);
  if (!written.ok())
    return written;

  const std::wstring exePath = installDir + L"\\" + MainExecutableName;
  const bool wasInstalled = isInstalled();
  registerProduct(installDir, exePath, total);
  storeProgress(progress, 95);
  installShortcuts(installDir, exePath, wasInstalled);
  storeProgress(progress, 100);
  return success();
}

StepOutcome install(std::atomic<std::int32_t>& progress) {
  storeProgress(progress, 2);
  const std::wstring installDir = resolveInstallDir();
  if (installDir.empty())
    return failure(TextId::MissingFolder);
  // Held until the last step: an uninstaller or another setup waits, and
  // this one waits for them.
  const InstallLock lock;
  if (!lock.held())
    return {lockRefusalText(lock)};
  // Only where the uninstaller will remove it again.
  if (installPlaceOf(installDir).place != InstallPlace::Usable)
    return failure(TextId::InstallDirIsALink, installDir);
  if (!waitForRunningProductToClose())
    return failure(TextId::RunningProduct);
  return installPackage(installDir, progress);
}

} // namespace

bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText) {
  std::uint32_t systemError = 0;
  return runInstall(progress, errorText, systemError);
}

bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText,
                std::uint32_t& systemError) {
  StepOutcome outcome = install(progress);
  systemError = outcome.windowsError;
  if (outcome.ok())
    return true;
  errorText = std::move(outcome.reason);
  return false;
}
