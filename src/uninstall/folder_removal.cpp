// Deleting a folder's contents without ever leaving it through a link.
//
// Every entry is opened itself (never what a link leads to) and deleted
// through that handle, and only when the system names the opened object with
// the path it was found under: an entry that resolves anywhere else is a link
// the system did not flag as one (Wine shows a Unix symbolic link to a file
// as a plain file, and every way of deleting it, by name or by handle,
// deletes its target), and it is left alone. A folder is listed through the
// handle that will delete it: listing it again by its path would be refused
// while that handle is open.
#include "uninstall/folder_removal.h"

#include "common/system_string.h"
#include "common/unique_handles.h"

#include <cstddef>
#include <cwchar>

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD OpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool isDotEntry(const std::wstring& name) {
  return name == L"." || name == L"..";
}

bool isLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool isFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A path as the file functions take it: one of MAX_PATH or more only with
// the prefix that lifts that limit.
std::wstring openable(const std::wstring& path) {
  const bool drivePath = path.size() > 2 && path[1] == L':' && path[2] == L'\\';
  return drivePath && path.size() >= MAX_PATH ? L"\\\\?\\" + path : path;
}

// A folder is also listed through this handle.
UniqueFile openForDeletion(const std::wstring& path, DWORD attributes) {
  const DWORD list = isFolder(attributes) && !isLink(attributes) ? FILE_LIST_DIRECTORY : 0;
  return UniqueFile(
      CreateFileW(openable(path).c_str(),
                  DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | list,
                  ShareAll, nullptr, OPEN_EXISTING, OpenItself, nullptr));
}

// The name the system gives the opened object ("\\?\C:\..."); empty on
// failure.
std::wstring finalPath(HANDLE opened) {
  return systemString([opened](wchar_t* buffer, DWORD capacity) {
    return GetFinalPathNameByHandleW(opened, buffer, capacity, 0);
  });
}

// The opened object's name below its volume ("\users\..."); empty on failure.
std::wstring nameBelowVolume(HANDLE opened) {
  std::vector<std::uint64_t> buffer(8192); // 64 KiB: the longest name there is
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  if (!GetFileInformationByHandleEx(opened, FileNameInfo, buffer.data(), bytes))
    return {};
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// The serial number of the opened object's volume; false when unknown.
bool volumeOf(HANDLE opened, DWORD& serial) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened, &info))
    return false;
  serial = info.dwVolumeSerialNumber;
  return true;
}

enum class Whereabouts {
  Here,      // the object at the path it was found under
  Elsewhere, // what a link leads to
  Unknown,   // the system cannot name it: neither removed nor called a link
};

// Where the opened `child` of the opened `folder` is, against `expected`,
// the folder's own final name followed by the child's name. Wine cannot give
// a final name of 264 characters or more; its name below the volume can
// still be compared, on the folder's volume.
Whereabouts whereabouts(HANDLE child, HANDLE folder, const std::wstring& expected) {
  const std::wstring final = finalPath(child);
  if (!final.empty())
    return _wcsicmp(final.c_str(), expected.c_str()) == 0 ? Whereabouts::Here
                                                          : Whereabouts::Elsewhere;
  // "\\?\C:" and the name below the volume.
  const bool onDrive = expected.starts_with(L"\\\\?\\") && expected.size() > 7 &&
                       expected[5] == L':' && expected[6] == L'\\';
  const std::wstring below = nameBelowVolume(child);
  DWORD childVolume = 0, folderVolume = 0;
  if (!onDrive || below.empty() || !volumeOf(child, childVolume) || !volumeOf(folder, folderVolume))
    return Whereabouts::Unknown;
  return childVolume == folderVolume && _wcsicmp(below.c_str(), expected.c_str() + 6) == 0
             ? Whereabouts::Here
             : Whereabouts::Elsewhere;
}

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
};

// The entries of an opened folder, without "." and "..". False when the
// folder cannot be listed.
bool listOpenedFolder(HANDLE folder, std::vector<FolderEntry>& entries) {
  std::vector<std::uint64_t> buffer(8192); // 64 KiB, aligned for the records
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, request, buffer.data(), bytes))
      return GetLastError() == ERROR_NO_MORE_FILES;
    request = FileIdBothDirectoryInfo;
    const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (!isDotEntry(name))
        entries.push_back({std::move(name), record->FileAttributes});
      if (record->NextEntryOffset == 0)
        break;
      at += record->NextEntryOffset;
    }
  }
}

bool deleteOpened(HANDLE opened, DWORD attributes) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (SetFileInformationByHandle(opened, FileDispositionInfo, &dispose, sizeof dispose))
    return true;
  if (isLink(attributes) || !(attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  if (isFolder(attributes))
    basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(opened, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(opened, FileDispositionInfo, &dispose, sizeof dispose);
}

struct Removal {
  const std::wstring& keep;
  LeftBehind& left;
  FunctionRef<void()> onRemoved;
};

// Removes what the opened folder `dir` holds; `dirFinal` is the system's own
// name of it. True when everything below it went.
bool removeContents(HANDLE opened, const std::wstring& dir, const std::wstring& dirFinal,
                    bool topLevel, Removal& removal) {
  std::vector<FolderEntry> entries;
  if (!listOpenedFolder(opened, entries)) {
    removal.left.held.push_back(dir);
    return false;
  }
  bool all = true;
  for (const FolderEntry& entry : entries) {
    if (topLevel && !isFolder(entry.attributes) &&
        _wcsicmp(entry.name.c_str(), removal.keep.c_str()) == 0)
      continue;
    const std::wstring path = dir + L"\\" + entry.name;
    const std::wstring expected = dirFinal + L"\\" + entry.name;
    const UniqueFile child = openForDeletion(path, entry.attributes);
    if (!child.valid()) {
      removal.left.held.push_back(path);
      all = false;
      continue;
    }
    const Whereabouts where = whereabouts(child.get(), opened, expected);
    if (where != Whereabouts::Here) {
      (where == Whereabouts::Elsewhere ? removal.left.links : removal.left.held).push_back(path);
      all = false;
      continue;
    }
    // What keeps a folder is reported already; the folder itself is not.
    if (isFolder(entry.attributes) && !isLink(entry.attributes) &&
        !removeContents(child.get(), path, expected, false, removal)) {
      all = false;
      continue;
    }
    if (deleteOpened(child.get(), entry.attributes)) {
      removal.onRemoved();
    } else {
      removal.left.held.push_back(path);
      all = false;
    }
  }
  return all;
}

} // namespace

void removeFolderContents(const std::wstring& dir, const std::wstring& keep, LeftBehind& left,
                          FunctionRef<void()> onRemoved) {
  const UniqueFile opened(CreateFileW(openable(dir).c_str(),
                                      FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      ShareAll, nullptr, OPEN_EXISTING, OpenItself, nullptr));
  if (!opened.valid()) { // nothing in it could be listed, so nothing of it went
    left.held.push_back(dir);
    return;
  }
  const std::wstring dirFinal = finalPath(opened.get());
  if (dirFinal.empty()) {
    left.held.push_back(dir);
    return;
  }
  Removal removal{keep, left, onRemoved};
  (void)removeContents(opened.get(), dir, dirFinal, true, removal);
}

bool isWhereItIsFound(const std::wstring& path) {
  const std::size_t nameStart = path.rfind(L'\\');
  if (nameStart == std::wstring::npos)
    return false;
  const UniqueFile parent(CreateFileW(openable(path.substr(0, nameStart)).c_str(),
                                      FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                      OpenItself, nullptr));
  const UniqueFile opened(CreateFileW(openable(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll,
                                      nullptr, OPEN_EXISTING, OpenItself, nullptr));
  if (!parent.valid() || !opened.valid())
    return false;
  const std::wstring parentFinal = finalPath(parent.get());
  return !parentFinal.empty() &&
         whereabouts(opened.get(), parent.get(), parentFinal + path.substr(nameStart)) ==
             Whereabouts::Here;
}

std::uint64_t countFolderEntries(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileExW(openable(dir + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0));
  if (!search.valid())
    return 0;
  std::uint64_t count = 0;
  do {
    if (isDotEntry(entry.cFileName))
      continue;
    ++count;
    if (isFolder(entry.dwFileAttributes) && !isLink(entry.dwFileAttributes))
      count += countFolderEntries(dir + L"\\" + entry.cFileName);
  } while (FindNextFileW(search.get(), &entry));
  return count;
}
