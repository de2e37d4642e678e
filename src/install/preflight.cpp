#include "install/preflight.h"

#include "common/function_ref.h"
#include "common/new_sibling.h"
#include "common/pause.h"
#include "common/product.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "install/held_wait.h"
#include "install/on_threads.h"
#include "install/path_key.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cwchar>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// Threads that check the package's files together (they mostly wait).
constexpr unsigned CheckThreads = 4;

// A refusal before the first write: the path in the way and its Windows
// error.
struct Obstacle {
  std::wstring path;
  std::uint32_t error = 0;
};

// What is at a path: nothing, a folder or a file.
enum class Found : std::uint8_t { Nothing, Folder, File };

Found whatIsAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Found::Nothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder : Found::File;
}

// The folder itself or its nearest ancestor that is there, and what that
// is; empty when nothing up to the root is. A root is "C:\\", with its
// backslash ("C:" alone names the current folder there).
struct Existing {
  std::wstring path;
  Found found = Found::Nothing;
};

Existing nearestExisting(std::wstring folder) {
  for (;;) {
    if (const Found found = whatIsAt(folder); found != Found::Nothing)
      return {folder, found};
    const std::size_t cut = folder.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0 || cut + 1 == folder.size()) // a root, missing
      return {};
    folder.resize(cut);
    if (folder.size() == 2 && folder[1] == L':')
      folder += L'\\';
  }
}

// The root of the volume that holds `folder`, with its backslash: the folder
// itself or one of its ancestors ("C:\\", a mounted folder). Empty when the
// system cannot tell.
std::wstring volumeRoot(const std::wstring& folder) {
  std::wstring root(folder.size() + 2, L'\0');
  if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return {};
  root.resize(wcsnlen(root.c_str(), root.size()));
  return root;
}

// The volume as the user names it: "C:" for a drive, else the folder's path.
std::wstring volumeName(std::wstring root) {
  if (root.size() > 1 && root.back() == L'\\')
    root.pop_back();
  return root;
}

VolumeShape volumeShape(const std::wstring& root) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  const std::uint64_t cluster =
      GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)
          ? std::uint64_t{sectorsPerCluster} * bytesPerSector
          : 0;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                             static_cast<DWORD>(std::size(fileSystem))))
    fileSystem[0] = L'\0';
  return volumeShapeOf(fileSystem, cluster);
}

// The way of writing the volume's free space allows, or the shortfall.
// Every new file beside the old ones needs no figure of what the old ones
// free, only package order does: `countFreed` fills those in, called only
// when the first way does not fit.
StepOutcome chooseMode(const std::wstring& installDir, std::vector<FileRoom>& files, bool canStage,
                       FunctionRef<void(std::vector<FileRoom>&)> countFreed, WriteMode& mode) {
  mode = canStage ? WriteMode::AllBeforeSwitch : WriteMode::InPackageOrder;
  if (files.empty())
    return success(); // nothing is written
  std::wstring folder = nearestExisting(installDir).path;
  if (folder.empty())
    return success(); // nothing to measure; the writes will say what is wrong
  if (folder.back() != L'\\')
    folder += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    return success();
  (void)hookFreeSpace(available.QuadPart);
  std::wstring root = volumeRoot(folder);
  if (root.empty())
    root = folder;
  const VolumeShape shape = volumeShape(root);
  RoomVerdict verdict = chooseWriteMode(files, shape, available.QuadPart, canStage);
  if (verdict.mode != WriteMode::AllBeforeSwitch) {
    countFreed(files);
    verdict = chooseWriteMode(files, shape, available.QuadPart, canStage);
  }
  mode = verdict.mode;
  if (verdict.mode != WriteMode::NoRoom)
    return success();
  return {notEnoughSpaceText(volumeName(root), verdict.needed, available.QuadPart)};
}

// The files of a volume are one file whatever name opens them.
bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool identityOf(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), &info);
}

bool isMissing(std::uint32_t error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether a file's check still matters: not once an earlier file of the
// package is refused, as the install stops there.
using StillWanted = FunctionRef<bool()>;

// Asks `attempt` again while a holder may let go and the answer is wanted.
template <class Attempt> std::uint32_t patiently(Attempt&& attempt, StillWanted wanted) {
  return retryWhileHeld([&]() -> std::uint32_t { return wanted() ? attempt() : 0; },
                        [](std::uint32_t ms) { pauseFor(ms); });
}

// The install folder, or the nearest of its ancestors that is there, is a
// folder, not a file. `there`: the install folder itself is.
std::optional<Obstacle> checkInstallFolder(const std::wstring& installDir, bool& there) {
  const Existing existing = nearestExisting(installDir);
  there = existing.found == Found::Folder && existing.path == installDir;
  if (existing.found == Found::File)
    return Obstacle{existing.path, ERROR_ALREADY_EXISTS};
  return std::nullopt;
}

// The folders below the install folder on the way to `relative`, each once
// per run (`seen`). A folder that is missing is made by the writes; what
// cannot be read is left to them too.
std::optional<Obstacle> checkFoldersOnTheWay(const std::wstring& installDir,
                                             const std::wstring& relative,
                                             std::unordered_set<std::wstring>& seen) {
  for (std::size_t cut = relative.find(L'\\'); cut != std::wstring::npos;
       cut = relative.find(L'\\', cut + 1)) {
    std::wstring folder = installDir + L"\\" + relative.substr(0, cut);
    if (seen.contains(folder))
      continue;
    if (whatIsAt(folder) == Found::File)
      return Obstacle{std::move(folder), ERROR_ALREADY_EXISTS};
    seen.insert(std::move(folder));
  }
  return std::nullopt;
}

// A ".new" that an earlier run left beside `target`: the write opens it as
// this does, without sharing, and writes over it, so nobody may hold it.
std::optional<Obstacle> checkStaleSibling(const std::wstring& target, StillWanted wanted) {
  const std::wstring sibling = newSibling(target);
  const std::uint32_t error = patiently(
      [&]() -> std::uint32_t {
        const UniqueFile file(CreateFileW(sibling.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid() || isMissing(GetLastError()) ? 0 : GetLastError();
      },
      wanted);
  if (error != 0)
    return Obstacle{sibling, error};
  return std::nullopt;
}

// The bytes the replace frees: what the old file takes on the disk (less
// than its size when it is compressed or sparse), nothing when its bytes
// stay under another name. Asked of the open file, class by class: the
// query of all its information at once also asks for the volume's serial
// number, which under Wine costs a call to another process per file.
std::uint64_t bytesFreed(const std::wstring& path, HANDLE file) {
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return 0;
  if (standard.NumberOfLinks > 1)
    return 0;
  const auto size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  constexpr DWORD Packed = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & Packed))
    return size;
  DWORD high = 0;
  const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    return size;
  return (std::uint64_t{high} << 32) | low;
}

bool isReadOnlyFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens `target` as nobody else may have it open, for deleting and writing,
// without sharing: any other program that has it open for its data or for
// deletion, whatever sharing it allows, refuses this open as it would refuse
// the switch; a program running from the file refuses writers. A read-only
// file refuses writing to everyone: it is opened for reading instead, which
// still meets every holder but a running program.
UniqueFile openAsTheOnlyHolder(const std::wstring& target) {
  UniqueFile file(CreateFileW(target.c_str(), DELETE | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() && GetLastError() == ERROR_ACCESS_DENIED && isReadOnlyFile(target))
    file.reset(CreateFileW(target.c_str(), DELETE | FILE_READ_DATA, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  return file;
}

// What each old file of `replaced` (entries whose first write replaces a
// file there) frees, into its room: through an open for its attributes
// (which Windows asks of these queries, and no holder refuses); none when
// it cannot be opened.
void countFreed(const std::wstring& installDir, const std::vector<PackageEntry>& entries,
                const std::vector<std::size_t>& replaced, std::vector<FileRoom>& rooms) {
  for (const std::size_t i : replaced) {
    const std::wstring path = installDir + L"\\" + entries[i].path;
    const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    rooms[i].replaced = file.valid() ? bytesFreed(path, file.get()) : 0;
  }
}

// What the checks of one file of the package (its ".new", the file it
// replaces) found: its obstacle, or whether a file is there.
struct FileCheck {
  std::optional<Obstacle> obstacle;
  bool replaces = true;
  bool done = false;
};

// Whether anything that an open can tell stops the switch of an existing
// `target`, asked again while a holder may let go.
void checkTarget(const std::wstring& target, StillWanted wanted, FileCheck& check) {
  const std::uint32_t error = patiently(
      [&]() -> std::uint32_t {
        const UniqueFile file = openAsTheOnlyHolder(target);
        if (!file.valid()) {
          const std::uint32_t failed = GetLastError();
          check.replaces = !isMissing(failed);
          return check.replaces ? failed : 0;
        }
        check.replaces = true;
        return 0;
      },
      wanted);
  if (error != 0)
    check.obstacle = Obstacle{target, error};
}

FileCheck checkFile(const std::wstring& target, StillWanted wanted) {
  FileCheck check;
  check.obstacle = checkStaleSibling(target, wanted);
  if (!check.obstacle)
    checkTarget(target, wanted, check);
  check.done = true;
  return check;
}

// The checks of the files `targets` names (an empty name: none for that
// entry), before the first of them in package order that is refused, if
// any: on a few threads at once, as under Wine each open waits for another
// process's answer while the next file's path is looked up. A file whose
// check did not run (no memory, no thread) is not `done`.
std::vector<FileCheck> checkEachFile(const std::vector<std::wstring>& targets, std::size_t before) {
  std::vector<FileCheck> checks(targets.size());
  std::atomic<std::size_t> firstRefused{before};
  eachOnThreads(CheckThreads, before, [&](std::size_t i) noexcept {
    if (targets[i].empty())
      return;
    const auto wanted = [&] { return i < firstRefused.load(); };
    try {
      checks[i] = checkFile(targets[i], wanted);
    } catch (...) { // memory refused: checked again in order
      return;
    }
    for (std::size_t first = firstRefused.load(); checks[i].obstacle && i < first;)
      firstRefused.compare_exchange_weak(first, i);
  });
  return checks;
}

// Whether every file can be staged beside the others: no two share a name,
// and none is written through another's name (its ".new").
bool namesApart(const std::unordered_map<std::wstring, std::size_t>& keys, std::size_t entries) {
  if (keys.size() != entries)
    return false;
  const std::wstring suffix = foldedKey(std::wstring(NewSiblingSuffix));
  for (const auto& [key, index] : keys)
    if (key.ends_with(suffix) && keys.contains(key.substr(0, key.size() - suffix.size())))
      return false;
  return true;
}

// The package's writes in package order: which is the first of its file
// (a second write replaces the first's version), the write of the same file
// before it, and for each first write its path to check and the folders on
// its way, looked at only below an install folder that is there. `upTo`:
// the writes before the first folder in the way (all of them when none).
struct PackageWrites {
  std::unordered_map<std::wstring, std::size_t> keys; // a file's last write
  std::vector<std::uint8_t> first;
  std::vector<std::size_t> earlier;
  std::vector<std::wstring> targets;
  std::optional<Obstacle> inTheWay;
  std::size_t upTo = 0;
};

PackageWrites writesOf(const std::wstring& installDir, bool folderThere,
                       const std::vector<PackageEntry>& entries) {
  PackageWrites writes{{},
                       std::vector<std::uint8_t>(entries.size(), 0),
                       std::vector<std::size_t>(entries.size()),
                       std::vector<std::wstring>(entries.size()),
                       std::nullopt,
                       entries.size()};
  std::unordered_set<std::wstring> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The whole path, so that every spelling of one file meets (a doubled or a
    // leading backslash, other letter case).
    const auto [last, first] =
        writes.keys.try_emplace(fullFoldedKey(installDir + L"\\" + entries[i].path), i);
    writes.earlier[i] = last->second;
    last->second = i;
    writes.first[i] = first;
    if (!first || !folderThere)
      continue;
    writes.inTheWay = checkFoldersOnTheWay(installDir, entries[i].path, folders);
    if (writes.inTheWay) {
      writes.upTo = i;
      break;
    }
    writes.targets[i] = installDir + L"\\" + entries[i].path;
  }
  return writes;
}

// Every file in package order; `rooms` gets each new file's size (and, for
// a second write of one file, what the first frees), `replaced` the entries
// whose first write replaces a file there. The folders on the way first,
// one after another (they are only looked at); then each file's own checks.
// Below an install folder that is not there (a first install), nothing is
// there to check.
std::optional<Obstacle> checkFiles(const std::wstring& installDir, bool folderThere,
                                   const std::vector<PackageEntry>& entries,
                                   std::vector<FileRoom>& rooms, std::vector<std::size_t>& replaced,
                                   WritePlan& plan, bool& canStage) {
  const PackageWrites writes = writesOf(installDir, folderThere, entries);
  std::vector<FileCheck> checks = folderThere ? checkEachFile(writes.targets, writes.upTo)
                                              : std::vector<FileCheck>(entries.size());
  rooms.reserve(writes.upTo);
  plan.replaces.assign(entries.size(), true);
  for (std::size_t i = 0; i < writes.upTo; ++i) {
    if (!writes.first[i]) {
      rooms.push_back({entries[i].size, rooms[writes.earlier[i]].size});
      continue;
    }
    if (!folderThere) {
      plan.replaces[i] = false;
      rooms.push_back({entries[i].size, 0});
      continue;
    }
    if (!checks[i].done)
      checks[i] = checkFile(writes.targets[i], [] { return true; });
    if (checks[i].obstacle)
      return checks[i].obstacle;
    plan.replaces[i] = checks[i].replaces;
    if (checks[i].replaces)
      replaced.push_back(i);
    rooms.push_back({entries[i].size, 0});
  }
  if (writes.inTheWay)
    return writes.inTheWay;
  canStage = namesApart(writes.keys, entries.size());
  return std::nullopt;
}

// Whether a program runs from `path`, as the uninstaller that Windows' list
// of programs starts runs from the installed one for its whole removal.
bool isImageOf(DWORD processId, const BY_HANDLE_FILE_INFORMATION& file) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  wchar_t image[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(image));
  BY_HANDLE_FILE_INFORMATION running{};
  return process.valid() && QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
         identityOf(image, running) && sameFile(running, file);
}

bool runsAsProgram(const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION file{};
  const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid() || !identityOf(path, file))
    return false;
  const std::wstring name = path.substr(path.rfind(L'\\') + 1);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot.get(), &process); more;
       more = Process32NextW(snapshot.get(), &process))
    if (_wcsicmp(process.szExeFile, name.c_str()) == 0 && isImageOf(process.th32ProcessID, file))
      return true;
  return false;
}

// The refusal's words: a removal running from the installed uninstaller is
// told as such, anything else as the write it stops.
StepOutcome refusal(const std::wstring& installDir, const Obstacle& found) {
  if (found.path == installDir + L"\\" + UninstallerName && runsAsProgram(found.path))
    return failure(TextId::AnotherRunActive);
  return failure(TextId::WriteFailurePrefix, found.path, found.error);
}

} // namespace

std::uint64_t megabytesNeeded(std::uint64_t bytes) noexcept {
  return bytes / MiB + (bytes % MiB != 0);
}

std::uint64_t megabytesAvailable(std::uint64_t bytes) noexcept {
  return bytes / MiB;
}

std::wstring notEnoughSpaceText(const std::wstring& volume, std::uint64_t needed,
                                std::uint64_t available) {
  return localizedWith(TextId::NotEnoughSpace, {volume, decimalText(megabytesNeeded(needed)),
                                                decimalText(megabytesAvailable(available))});
}

std::wstring notEnoughMemoryText(std::uint64_t needed) {
  return localizedWith(TextId::NotEnoughMemory, {decimalText(megabytesNeeded(needed))});
}

StepOutcome checkBeforeWriting(const std::wstring& installDir,
                               const std::vector<PackageEntry>& entries, WritePlan& plan) {
  std::vector<FileRoom> rooms;
  std::vector<std::size_t> replaced;
  bool canStage = true;
  // A package without files writes nothing, wherever the folder would go.
  if (!entries.empty()) {
    bool folderThere = false;
    std::optional<Obstacle> found = checkInstallFolder(installDir, folderThere);
    if (!found)
      found = checkFiles(installDir, folderThere, entries, rooms, replaced, plan, canStage);
    if (found)
      return refusal(installDir, *found);
  }
  return chooseMode(
      installDir, rooms, canStage,
      [&](std::vector<FileRoom>& files) { countFreed(installDir, entries, replaced, files); },
      plan.mode);
}
