#include "install/file_switch.h"

#include "common/new_sibling.h"
#include "common/pause.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "install/file_writer.h"

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isMissing(std::uint32_t error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool nameTaken(std::uint32_t error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Deletes an open file (opened with DELETE and FILE_WRITE_ATTRIBUTES)
// through its handle, clearing a read-only attribute that refuses it: the
// file is ours, whatever the user ticked. Whether it went.
bool deleteEvenReadOnly(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

UniqueFile openToMove(const std::wstring& path) {
  return UniqueFile(CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, ShareAll,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring asidePath(const std::wstring& installDir) {
  return installDir + L"\\" + std::wstring(AsideFolderName);
}

// The old files aside go into numbered subfolders of this many each: a new
// name is looked up in its folder first, and under Wine that lookup reads the
// whole folder, so one folder of thousands would make the switch quadratic.
constexpr unsigned AsideFilesPerFolder = 64;

std::wstring asideFolder(const std::wstring& aside, unsigned n) {
  return aside + L"\\" + decimalText(n / AsideFilesPerFolder);
}

// Deletes the files in `folder`, and those of its subfolders `depth` levels
// down, then each folder once empty. Best effort: a file still held stays.
void deleteFilesBelow(const std::wstring& folder, int depth) {
  WIN32_FIND_DATAW found{};
  {
    const UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search.valid())
      return;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring path = folder + L"\\" + name;
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (const UniqueFile file = openToMove(path); file.valid())
          (void)deleteEvenReadOnly(file.get());
      } else if (depth > 0 && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        deleteFilesBelow(path, depth - 1);
      }
    } while (FindNextFileW(search.get(), &found));
  }
  (void)RemoveDirectoryW(folder.c_str());
}

} // namespace

void removeLeftoversAside(const std::wstring& installDir) {
  deleteFilesBelow(asidePath(installDir), 1);
}

FileSwitch::FileSwitch(const std::vector<FileToWrite>& files, const std::wstring& installDir)
    : files_(files), fresh_(files.size()), old_(files.size()), aside_(asidePath(installDir)) {}

// The old files still aside are closed first: the folders go once empty.
FileSwitch::~FileSwitch() {
  fresh_.clear();
  old_.clear();
  const unsigned names = nextAsideName_.load();
  if (names == 0)
    return;
  for (unsigned n = 0; n < names; n += AsideFilesPerFolder)
    (void)RemoveDirectoryW(asideFolder(aside_, n).c_str());
  (void)RemoveDirectoryW(aside_.c_str());
}

// Renames `file` to name `n` of the aside folder, making the folders it
// needs when the first rename into one is refused for want of it.
std::uint32_t FileSwitch::moveIntoAside(HANDLE file, unsigned n) {
  const std::wstring folder = asideFolder(aside_, n);
  const std::wstring name = folder + L"\\" + decimalText(n);
  const std::uint32_t error = renameOpenFile(file, name, false);
  if (error != ERROR_PATH_NOT_FOUND)
    return error;
  if (CreateDirectoryW(aside_.c_str(), nullptr))
    (void)SetFileAttributesW(aside_.c_str(), FILE_ATTRIBUTE_HIDDEN);
  (void)CreateDirectoryW(folder.c_str(), nullptr); // or another thread made it
  return renameOpenFile(file, name, false);
}

std::uint32_t FileSwitch::moveAside(std::size_t i) {
  UniqueFile old = openToMove(files_[i].path);
  if (!old.valid()) {
    const std::uint32_t error = GetLastError();
    return isMissing(error) ? 0 : error; // gone since the checks: nothing to keep
  }
  // A name an earlier run's file, still held, keeps is passed over.
  for (int tries = 0;; ++tries) {
    const std::uint32_t error = moveIntoAside(old.get(), nextAsideName_.fetch_add(1));
    if (error == 0) {
      old_[i] = std::move(old);
      return 0;
    }
    if (!nameTaken(error) || tries >= 64)
      return error;
  }
}

std::uint32_t FileSwitch::putInPlace(std::size_t i) {
  return renameOpenFile(fresh_[i].get(), files_[i].path, false);
}

std::uint32_t FileSwitch::unplace(std::size_t i) {
  return renameOpenFile(fresh_[i].get(), newSibling(files_[i].path), false);
}

std::uint32_t FileSwitch::moveBack(std::size_t i) {
  if (!old_[i].valid())
    return 0; // nothing was there to move
  const std::uint32_t error = renameOpenFile(old_[i].get(), files_[i].path, false);
  if (error == 0)
    old_[i].reset();
  return error;
}

void FileSwitch::dropAside(std::size_t i) {
  if (old_[i].valid())
    (void)deleteEvenReadOnly(old_[i].get());
  old_[i].reset();
  fresh_[i].reset();
}

void FileSwitch::takeBack(std::size_t i) {
  if (!fresh_[i].valid())
    return;
  deleteOpenFile(std::move(fresh_[i]));
  hookWriteFailed(files_[i].path.c_str());
}

void FileSwitch::pause(std::uint32_t milliseconds) {
  pauseFor(milliseconds);
}
