#include "common/running_product.h"

#include "common/pause.h"
#include "common/product.h"
#include "common/unique_handles.h"

namespace {

bool productMutexExists() {
  const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, SingleInstanceMutexName));
  return mutex.valid(); // never waited on, never held
}

} // namespace

bool waitForRunningProductToClose() {
  for (int pass = 0; pass < 50; ++pass) {
    if (!productMutexExists())
      break;
    // Asked again on every pass: a window made late still gets the message.
    if (HWND window = FindWindowW(MainWindowClass, nullptr))
      (void)PostMessageW(window, WM_CLOSE, 0, 0);
    pauseFor(100);
  }
  return !productMutexExists();
}
