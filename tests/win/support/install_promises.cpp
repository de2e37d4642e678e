#include "install_promises.h"

#include "common/known_folders.h"
#include "common/test_hooks.h"
#include "install/install.h"
#include "install/ordered_writes.h"
#include "test_support.h"

#include <shlobj.h>

#include <cstdlib>

namespace {

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
const wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";
constexpr UINT NotifyMessage = WM_APP + 17;

int Notifications = 0;

LRESULT CALLBACK listenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == NotifyMessage)
    ++Notifications;
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

bool productRegistered() {
  return hkcuKeyExists(UninstallKey) || hkcuKeyExists(ProtocolKey);
}

std::wstring startMenuLinkPath() {
  return knownFolderPath(FOLDERID_Programs, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
}

std::wstring desktopLinkFilePath() {
  return knownFolderPath(FOLDERID_Desktop, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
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

unsigned writersFromHarness() {
  const char* value = std::getenv("KNOLVA_WRITERS");
  const unsigned forced = value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
  setWriterCountForTesting(forced);
  return writerCount();
}
