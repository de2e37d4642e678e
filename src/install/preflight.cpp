#include "install/preflight.h"

#include "common/new_sibling.h"
#include "common/product.h"
#include "common/temp_folder.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "install/file_writer.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cwchar>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// The folder itself or its nearest ancestor that exists: where the install
// folder will be made, on the same volume.
std::wstring nearestExistingFolder(std::wstring folder) {
  for (;;) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return folder;
    const std::size_t cut = folder.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0 || cut + 1 == folder.size()) // a root, missing
      return {};
    folder.resize(cut);
    if (folder.size() == 2 && folder[1] == L':') // "C:" alone names the current folder there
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

std::uint64_t clusterBytesOf(const std::wstring& root) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &clusters))
    return 0;
  return std::uint64_t{sectorsPerCluster} * bytesPerSector;
}

StepOutcome checkSpace(const std::wstring& installDir, const std::vector<FileRoom>& files) {
  if (files.empty())
    return success(); // nothing is written
  std::wstring folder = nearestExistingFolder(installDir);
  if (folder.empty())
    return success(); // nothing to measure; the writes will say what is wrong
  if (folder.back() != L'\\')
    folder += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    return success();
  std::wstring root = volumeRoot(folder);
  if (root.empty())
    root = folder;
  const std::uint64_t needed = spaceNeeded(files, clusterBytesOf(root));
  if (available.QuadPart >= needed)
    return success();
  return {notEnoughSpaceText(volumeName(root), needed, available.QuadPart)};
}

// A refusal before the first write: the path in the way and its Windows
// error.
struct Obstacle {
  std::wstring path;
  std::uint32_t error = 0;
};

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

// A file where a folder must be made. A folder that is missing is made by
// the writes; what cannot be read is left to them too.
bool isFileWhereFolderGoes(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The install folder, or the nearest of its ancestors that exists, is a
// folder, not a file.
bool checkInstallFolder(std::wstring folder, Obstacle& found) {
  for (;;) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return true;
      found = {folder, ERROR_ALREADY_EXISTS};
      return false;
    }
    const std::size_t cut = folder.rfind(L'\\');
    if (cut == std::wstring::npos || cut < 3) // down to a root: nothing above to check
      return true;
    folder.resize(cut);
  }
}

// The folders below the install folder on the way to `relative`, each once
// per run (`seen`).
bool checkFoldersOnTheWay(const std::wstring& installDir, const std::wstring& relative,
                          std::unordered_set<std::wstring>& seen, Obstacle& found) {
  for (std::size_t cut = relative.find(L'\\'); cut != std::wstring::npos;
       cut = relative.find(L'\\', cut + 1)) {
    std::wstring folder = installDir + L"\\" + relative.substr(0, cut);
    if (seen.contains(folder))
      continue;
    if (isFileWhereFolderGoes(folder)) {
      found = {std::move(folder), ERROR_ALREADY_EXISTS};
      return false;
    }
    seen.insert(std::move(folder));
  }
  return true;
}

// A ".new" that an earlier run left beside `target`: the write opens it as
// this does, without sharing, and writes over it, so nobody may hold it.
std::uint32_t checkStaleSibling(const std::wstring& target) {
  const UniqueFile file(CreateFileW(newSibling(target).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid())
    return 0;
  const std::uint32_t error = GetLastError();
  return isMissing(error) ? 0 : error;
}

// The bytes the replace frees: what the old file takes on the disk (less
// than its size when it is compressed or sparse), nothing when its bytes
// stay under another name.
std::uint64_t bytesFreed(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info) {
  if (info.nNumberOfLinks > 1)
    return 0;
  DWORD high = 0;
  const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return (std::uint64_t{high} << 32) | low;
}

// Whether anything stops the rename over an existing `target` that any open
// can tell: it is opened as nobody else may have it open, for deleting and
// writing, without sharing. Any other program that has it open for its data
// or for deletion, whatever sharing it allows, refuses this open as it would
// refuse the rename; a program running from the file refuses writers as it
// refuses the replacement. `exists` and `freed` say what is there.
std::uint32_t checkTargetOpen(const std::wstring& target, bool& exists, std::uint64_t& freed) {
  const UniqueFile file(CreateFileW(target.c_str(), DELETE | FILE_WRITE_DATA, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const std::uint32_t error = GetLastError();
    exists = !isMissing(error);
    return exists ? error : 0;
  }
  exists = true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info))
    freed = bytesFreed(target, info);
  return 0;
}

// A hidden file renamed over a second name of each file the install will
// replace, as each ".new" will be renamed over its file. It and the second
// names are made in the temp folder, where the install never looks, when
// that is on the install folder's volume (a second name must be), else in
// the install folder. It is deleted when it is closed, so a run that dies
// leaves none. Made at the first file there is to replace.
struct StandIn {
  std::wstring installFolder, folder; // each with its backslash
  UniqueFile file;
  unsigned names = 0; // made so far, each name once
  bool unavailable = false;
};

std::wstring nextName(StandIn& standIn) {
  return standIn.folder + L"k-nolva-check-" + decimalText(GetCurrentProcessId()) + L"-" +
         decimalText(standIn.names++) + L".tmp";
}

bool openStandIn(StandIn& standIn) {
  for (unsigned attempt = 0; !standIn.file.valid() && !standIn.unavailable; ++attempt) {
    standIn.file.reset(CreateFileW(nextName(standIn).c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    standIn.unavailable = !standIn.file.valid() && attempt >= 7;
  }
  return standIn.file.valid();
}

// A second name of `target` beside the stand-in, moving both to the install
// folder when the temp folder does not take one (another volume). Empty
// when the volume gives no second names.
std::wstring makeSecondName(StandIn& standIn, const std::wstring& target) {
  if (standIn.folder.empty())
    standIn.folder = tempFolderPath();
  for (;;) {
    if (standIn.folder.empty() || !openStandIn(standIn))
      return {};
    std::wstring second = nextName(standIn);
    if (CreateHardLinkW(second.c_str(), target.c_str(), nullptr))
      return second;
    if (standIn.folder == standIn.installFolder)
      return {};
    standIn.folder = standIn.installFolder;
    standIn.file.reset();
  }
}

// FileDispositionInfoEx, which Windows 10 has since 1709 and Wine does not;
// the headers name it only for builds that require that version.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// A second name that the rename could not replace goes through a handle of
// its own, at once where the system can delete a name its file keeps open
// elsewhere; else when the last holder lets go.
void removeSecondName(const std::wstring& second) {
  UniqueFile made(CreateFileW(second.c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!made.valid())
    return;
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (!SetFileInformationByHandle(made.get(), DispositionInfoEx, &now, sizeof now))
    deleteOpenFile(std::move(made));
}

// The rename itself, tried over a second name of `target`: refused while
// anyone has the file open at all, even for its attributes alone, which no
// open tells. Where the volume gives no second names, the open check is
// all there is.
std::uint32_t checkRenameOver(StandIn& standIn, const std::wstring& target) {
  const std::wstring second = makeSecondName(standIn, target);
  if (second.empty())
    return 0;
  const std::uint32_t error = renameOpenFile(standIn.file.get(), second);
  if (error == 0)
    return 0; // the stand-in holds that name now, and takes it along
  removeSecondName(second);
  // A folder on another volume below the install folder: nothing learned.
  return error == ERROR_NOT_SAME_DEVICE ? 0 : error;
}

// A path as the file system compares it, to find an entry written twice.
std::wstring foldedKey(const std::wstring& path) {
  std::wstring key(path.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                    static_cast<int>(path.size()), key.data(), static_cast<int>(key.size()),
                    nullptr, nullptr, 0) != static_cast<int>(path.size()))
    return path;
  return key;
}

// What one file of the package needs: its folders, its ".new" name, the
// file it replaces. On false `found` names what is in the way.
bool checkFile(const std::wstring& installDir, const PackageEntry& entry, StandIn& standIn,
               std::unordered_set<std::wstring>& folders, Obstacle& found, FileRoom& room) {
  const std::wstring target = installDir + L"\\" + entry.path;
  if (!checkFoldersOnTheWay(installDir, entry.path, folders, found))
    return false;
  if (const std::uint32_t error = checkStaleSibling(target); error != 0) {
    found = {newSibling(target), error};
    return false;
  }
  bool exists = false;
  std::uint32_t error = checkTargetOpen(target, exists, room.replaced);
  if (error == 0 && exists)
    error = checkRenameOver(standIn, target);
  if (error != 0) {
    found = {target, error};
    return false;
  }
  room.size = entry.size;
  return true;
}

// Every file in package order; `rooms` gets what each needs on the disk. A
// file written twice replaces its own first version the second time.
bool checkFiles(const std::wstring& installDir, const std::vector<PackageEntry>& entries,
                std::vector<FileRoom>& rooms, Obstacle& found) {
  StandIn standIn{installDir + L"\\", {}, {}, 0, false};
  std::unordered_set<std::wstring> folders;
  std::unordered_map<std::wstring, std::size_t> written;
  rooms.reserve(entries.size());
  for (const PackageEntry& entry : entries) {
    const auto [earlier, first] = written.try_emplace(foldedKey(entry.path), rooms.size());
    FileRoom room;
    if (!first)
      room = {entry.size, rooms[earlier->second].size};
    else if (!checkFile(installDir, entry, standIn, folders, found, room))
      return false;
    earlier->second = rooms.size();
    rooms.push_back(room);
  }
  return true;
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
                               const std::vector<PackageEntry>& entries) {
  Obstacle found;
  std::vector<FileRoom> rooms;
  // A package without files writes nothing, wherever the folder would go.
  if (!entries.empty() &&
      (!checkInstallFolder(installDir, found) || !checkFiles(installDir, entries, rooms, found)))
    return refusal(installDir, found);
  return checkSpace(installDir, rooms);
}
