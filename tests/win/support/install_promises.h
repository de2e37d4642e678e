// What an install leaves outside its files, read from the real prefix: the
// registry keys, the shortcuts and the shell's change notification.
#pragma once

#include <windows.h>

#include <string>

// The uninstall key or the protocol key exists under HKEY_CURRENT_USER.
bool productRegistered();

// Deletes both keys, both shortcuts and the install directory, so a test
// starts from a machine that never saw k-nolva.
void forgetEveryInstall();

// Makes the install routine in this process write with the number of threads
// the harness names in KNOLVA_WRITERS (unset: one per core, as the setup), and
// returns that number. The groups that set it also run a setup that takes
// the same variable (see setup_writers.cpp).
unsigned writersFromHarness();

// The Start-menu and the desktop "k-nolva.lnk" of the current user.
std::wstring startMenuLinkPath();
std::wstring desktopLinkFilePath();

// Counts the SHCNE_ASSOCCHANGED notifications this process's shell sends
// while it lives. Wine delivers them only inside the sending process, so it
// sees the install routine run in this process. Must be created, and read,
// on the thread that runs the install.
class AssocChangedListener {
public:
  AssocChangedListener();
  ~AssocChangedListener();
  AssocChangedListener(const AssocChangedListener&) = delete;
  AssocChangedListener& operator=(const AssocChangedListener&) = delete;

  bool registered() const { return registration_ != 0; }
  int count(); // delivers what is queued first

private:
  HWND window_ = nullptr;
  ULONG registration_ = 0;
};
