#include "dialog_driver.h"

#include <commctrl.h>

#include <cwchar>

namespace {

std::wstring windowText(HWND window) {
  // WM_GETTEXT, not GetWindowTextW: the latter does not ask other processes.
  wchar_t text[2048] = {};
  SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

BOOL CALLBACK addControl(HWND control, LPARAM lParam) {
  auto& page = *reinterpret_cast<DialogPage*>(lParam);
  const std::wstring cls = className(control);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  if (!IsWindowVisible(control))
    return TRUE;
  if (_wcsicmp(cls.c_str(), L"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON)
      page.icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
    else if (page.instruction.empty())
      page.instruction = windowText(control);
    else if (page.content.empty())
      page.content = windowText(control);
  } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    const LONG type = style & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
      page.hasVerification = true;
      page.verificationText = windowText(control);
      page.verificationChecked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    } else {
      RECT onScreen{};
      GetWindowRect(control, &onScreen);
      page.buttons.push_back({GetDlgCtrlID(control), windowText(control),
                              IsWindowEnabled(control) != FALSE, onScreen});
    }
  } else if (_wcsicmp(cls.c_str(), PROGRESS_CLASSW) == 0) {
    page.hasProgressBar = true;
    page.progressPos = static_cast<int>(SendMessageW(control, PBM_GETPOS, 0, 0));
  }
  return TRUE;
}

} // namespace

const DialogButton* DialogPage::button(int id) const {
  for (const DialogButton& candidate : buttons)
    if (candidate.id == id)
      return &candidate;
  return nullptr;
}

HWND waitForDialog(const std::wstring& title, HANDLE process, DWORD timeoutMs) {
  HWND found = nullptr;
  waitUntil(
      [&] {
        HWND window = FindWindowW(nullptr, title.c_str());
        found = window && IsWindowVisible(window) ? window : nullptr;
        return found != nullptr;
      },
      process, timeoutMs);
  return found;
}

DialogPage readPage(HWND dialog) {
  DialogPage page;
  if (!IsWindow(dialog))
    return page;
  page.title = windowText(dialog);
  EnumChildWindows(dialog, addControl, reinterpret_cast<LPARAM>(&page));
  return page;
}

bool waitForInstruction(HWND dialog, const std::wstring& instruction, DWORD timeoutMs) {
  for (DWORD waited = 0; waited <= timeoutMs; waited += 20) {
    if (!IsWindow(dialog))
      return false;
    if (readPage(dialog).instruction == instruction)
      return true;
    Sleep(20);
  }
  return false;
}

void clickButton(HWND dialog, int id) {
  SendMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(id), 0);
}

void setVerification(HWND dialog, bool checked) {
  SendMessageW(dialog, TDM_CLICK_VERIFICATION, checked ? TRUE : FALSE, FALSE);
}

void pressEscape(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus)
    target = info.hwndFocus;
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void pressCloseBox(HWND dialog) {
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}
