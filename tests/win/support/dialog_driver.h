// Drives a task dialog of another process as a user would: finds it by its
// title, reads what its page shows, and presses its buttons.
#pragma once

#include "start_wait.h"

#include <windows.h>

#include <string>
#include <vector>

struct DialogButton {
  int id = 0;
  std::wstring text;
  bool enabled = false;
  RECT onScreen{}; // where it is, in screen coordinates
};

// What one page of a task dialog shows.
struct DialogPage {
  std::wstring title;
  HICON icon = nullptr;              // the main icon, null when there is none
  std::wstring instruction;          // the first text of the page
  std::wstring content;              // the second, empty when there is none
  std::vector<DialogButton> buttons; // push buttons, left to right
  bool hasProgressBar = false;
  int progressPos = 0;
  bool hasVerification = false;
  std::wstring verificationText;
  bool verificationChecked = false;

  [[nodiscard]] const DialogButton* button(int id) const;
};

// The visible top-level window with this title, waited for; null on timeout
// or, at once, when `process` (the program that should show it) has ended.
HWND waitForDialog(const std::wstring& title, HANDLE process = nullptr,
                   DWORD timeoutMs = StartBudgetMs);

// What the dialog shows now. Empty instruction when the window is gone.
DialogPage readPage(HWND dialog);

// Waits until the page's instruction reads `instruction`; false on timeout
// or when the window goes away first.
bool waitForInstruction(HWND dialog, const std::wstring& instruction, DWORD timeoutMs = 30000);

// Presses a button as a click would (TDM_CLICK_BUTTON).
void clickButton(HWND dialog, int id);
// Ticks or unticks the verification box (TDM_CLICK_VERIFICATION).
void setVerification(HWND dialog, bool checked);
// The Escape key, delivered to the focused control of the dialog.
void pressEscape(HWND dialog);
// The window's close box (WM_SYSCOMMAND SC_CLOSE).
void pressCloseBox(HWND dialog);
