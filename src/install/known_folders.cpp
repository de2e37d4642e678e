#include "common/product.h"
#include "common/unique_handles.h"
#include "install/install.h"

std::wstring knownFolderPath(REFKNOWNFOLDERID folder) {
  UniqueCoTaskMemString path;
  if (FAILED(SHGetKnownFolderPath(folder, KF_FLAG_CREATE, nullptr, path.put())) || !path.valid())
    return {};
  return path.get();
}

std::wstring resolveInstallDir() {
  std::wstring localAppData = knownFolderPath(FOLDERID_LocalAppData);
  if (localAppData.empty())
    return {};
  return localAppData + InstallDirSuffix;
}
