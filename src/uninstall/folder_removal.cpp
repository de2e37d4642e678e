// Deleting a folder's contents without ever leaving it through a link.
//
// Every entry is opened itself (never what a link leads to) and deleted
// through that handle, and only when the system names the opened object with
// the path it was found under: an entry that resolves anywhere else is a link
// the system did not flag as one (Wine shows a Unix symbolic link to a file
// as a plain file, and deleting it by name would delete its target), and it
// is left alone.
#include "common/unique_handles.h"
#include "uninstall/uninstall.h"

#include <cwchar>

namespace {

bool isDotEntry(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool isLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool isFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

UniqueFile openEntry(const std::wstring& path) {
  return UniqueFile(
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The name the system gives the opened object; empty on failure.
std::wstring finalPath(HANDLE opened) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(opened, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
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
  std::vector<std::wstring>& left;
  void (*onRemoved)(void*);
  void* context;
};

// `dirFinal` is the system's own name of `dir`.
void removeContents(const std::wstring& dir, const std::wstring& dirFinal, bool topLevel,
                    Removal& removal) {
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0));
  if (!search.valid())
    return;
  do {
    if (isDotEntry(entry.cFileName))
      continue;
    const DWORD attributes = entry.dwFileAttributes;
    if (topLevel && !isFolder(attributes) && _wcsicmp(entry.cFileName, removal.keep.c_str()) == 0)
      continue;
    const std::wstring path = dir + L"\\" + entry.cFileName;
    const std::wstring expected = dirFinal + L"\\" + entry.cFileName;
    const UniqueFile opened = openEntry(path);
    if (!opened.valid() || _wcsicmp(finalPath(opened.get()).c_str(), expected.c_str()) != 0) {
      removal.left.push_back(path);
      continue;
    }
    if (isFolder(attributes) && !isLink(attributes)) {
      const std::size_t leftBefore = removal.left.size();
      removeContents(path, expected, false, removal);
      if (removal.left.size() > leftBefore)
        continue; // what keeps the folder is reported already
    }
    if (deleteOpened(opened.get(), attributes))
      removal.onRemoved(removal.context);
    else
      removal.left.push_back(path);
  } while (FindNextFileW(search.get(), &entry));
}

} // namespace

void removeFolderContents(const std::wstring& dir, const std::wstring& keep,
                          std::vector<std::wstring>& left, void (*onRemoved)(void*),
                          void* context) {
  const UniqueFile opened(CreateFileW(
      dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened.valid())
    return;
  const std::wstring dirFinal = finalPath(opened.get());
  if (dirFinal.empty()) {
    left.push_back(dir);
    return;
  }
  Removal removal{keep, left, onRemoved, context};
  removeContents(dir, dirFinal, true, removal);
}

bool isWhereItIsFound(const std::wstring& path) {
  const std::size_t nameStart = path.rfind(L'\\');
  if (nameStart == std::wstring::npos)
    return false;
  const UniqueFile parent(
      CreateFileW(path.substr(0, nameStart).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const UniqueFile opened(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!parent.valid() || !opened.valid())
    return false;
  const std::wstring parentFinal = finalPath(parent.get());
  return !parentFinal.empty() && _wcsicmp(finalPath(opened.get()).c_str(),
                                          (parentFinal + path.substr(nameStart)).c_str()) == 0;
}

std::uint64_t countFolderEntries(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry,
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
