#include "install_promises.h"

#include "install/install.h"
#include "test_support.h"

#include <shlobj.h>

namespace {

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
const wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";
const wchar_t UserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t ShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr UINT NotifyMessage = WM_APP + 17;

bool keyExists(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::wstring readText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                   &bytes) != ERROR_SUCCESS)
    return {};
  return value;
}

void writeText(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

int Notifications = 0;

LRESULT CALLBACK listenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == NotifyMessage)
    ++Notifications;
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

bool productRegistered() {
  return keyExists(UninstallKey) || keyExists(ProtocolKey);
}

std::wstring startMenuLinkPath() {
  return knownFolderPath(FOLDERID_Programs) + L"\\k-nolva.lnk";
}

std::wstring desktopLinkFilePath() {
  return knownFolderPath(FOLDERID_Desktop) + L"\\k-nolva.lnk";
}

void forgetEveryInstall() {
  for (const wchar_t* key : {UninstallKey, ProtocolKey}) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
  }
  DeleteFileW(startMenuLinkPath().c_str());
  DeleteFileW(desktopLinkFilePath().c_str());
  removeTree(expectedInstallDir());
}

AssocChangedListener::AssocChangedListener() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = listenerProc;
  windowClass.lpszClassName = L"AssocChangedListener";
  RegisterClassW(&windowClass); // fails harmlessly when already registered
  window_ = CreateWindowW(L"AssocChangedListener", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          nullptr, nullptr);
  Notifications = 0;
  // A null item with a recursive watch: every change anywhere.
  SHChangeNotifyEntry everything{nullptr, TRUE};
  registration_ = SHChangeNotifyRegister(window_, SHCNRF_ShellLevel | SHCNRF_InterruptLevel,
                                         SHCNE_ASSOCCHANGED, NotifyMessage, 1, &everything);
}

AssocChangedListener::~AssocChangedListener() {
  if (registration_)
    SHChangeNotifyDeregister(registration_);
  if (window_)
    DestroyWindow(window_);
}

int AssocChangedListener::count() {
  MSG message;
  while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
  return Notifications;
}

RedirectedShellFolder::RedirectedShellFolder(const wchar_t* valueName, const std::wstring& path)
    : name_(valueName), userShellFolder_(readText(UserShellFolders, valueName)),
      shellFolder_(readText(ShellFolders, valueName)) {
  writeText(UserShellFolders, name_, REG_EXPAND_SZ, path);
  writeText(ShellFolders, name_, REG_SZ, path);
}

RedirectedShellFolder::~RedirectedShellFolder() {
  writeText(UserShellFolders, name_, REG_EXPAND_SZ, userShellFolder_);
  writeText(ShellFolders, name_, REG_SZ, shellFolder_);
}
