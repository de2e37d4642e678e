#include "common/product.h"
#include "common/unique_handles.h"
#include "driver/driver.h"

#include <string>

namespace {

// The temp folder with its trailing backslash; empty when there is none.
std::wstring tempFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetTempPathW(MAX_PATH, path.data());
  if (length > MAX_PATH) {
    // Too long for the first buffer: the reported length includes the null.
    path.assign(length, L'\0');
    length = GetTempPathW(length, path.data());
    if (length >= path.size())
      return {};
  }
  path.resize(length);
  return path;
}

} // namespace

void removeLeftoverUninstallers() {
  const std::wstring folder = tempFolder();
  if (folder.empty())
    return;
  WIN32_FIND_DATAW match;
  const UniqueFind search(FindFirstFileW((folder + LeftoverUninstallerPattern).c_str(), &match));
  if (!search.valid())
    return;
  do {
    // A file in use or a folder of that name simply stays.
    (void)DeleteFileW((folder + match.cFileName).c_str());
  } while (FindNextFileW(search.get(), &match));
}
