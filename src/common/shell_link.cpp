#include "common/shell_link.h"

#include "common/unique_handles.h"

#include <shlobj.h>
#include <shobjidl.h>

std::wstring linkTarget(const std::wstring& linkPath) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.put()))))
    return {};
  ComPtr<IPersistFile> file;
  if (FAILED(link.get()->QueryInterface(IID_PPV_ARGS(file.put()))) ||
      FAILED(file.get()->Load(linkPath.c_str(), STGM_READ)))
    return {};
  wchar_t path[MAX_PATH * 2] = {};
  if (link.get()->GetPath(path, MAX_PATH * 2, nullptr, SLGP_RAWPATH) != S_OK)
    return {};
  return path;
}
