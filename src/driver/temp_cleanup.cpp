// The start-up clean-up of the uninstaller's leftover temporary copies.
#include "common/product.h"
#include "common/temp_folder.h"
#include "common/unique_handles.h"
#include "driver/driver.h"

#include <string>

namespace {

// `folder` ends with a backslash.
void removeLeftoversIn(const std::wstring& folder) {
  const bool hiddenOnly = copiesThereAreHidden(folder);
  WIN32_FIND_DATAW match;
  const UniqueFind search(FindFirstFileW((folder + LeftoverUninstallerPattern).c_str(), &match));
  if (!search.valid())
    return;
  do {
    // A file in use or a folder of that name simply stays.
    if (!hiddenOnly || (match.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))
      (void)DeleteFileW((folder + match.cFileName).c_str());
  } while (FindNextFileW(search.get(), &match));
}

} // namespace

void removeLeftoverUninstallers() {
  for (const std::wstring& folder : uninstallerCopyFolders())
    removeLeftoversIn(folder);
}
