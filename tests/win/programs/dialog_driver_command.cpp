// The dialog driver as a command, for scripts that look at a dialog from
// outside (e.g. to take screenshots):
//   dialog_driver [--desktop=NAME] TITLE STEP [OUTFILE]
// --desktop looks on that desktop (e.g. one of Wine's virtual desktops).
// A TITLE of "-" takes the first dialog window there, whatever its title
// (a title in another language may not survive the command line).
// Steps: page:N waits for page N (1 confirmation with its Install button,
// 2 progress part-way, 3 success with its launch box, 4 failure), then writes
// the window's rectangle "left top width height" to OUTFILE; click:ID
// presses a button. Exit code 0 on success, 1 on a timeout.
#include "dialog_driver.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool isPage(const DialogPage& page, int number) {
  switch (number) {
  case 1:
    return page.button(100) != nullptr;
  case 2:
    return page.hasProgressBar && page.progressPos > 45 && page.progressPos < 90;
  case 3:
    return page.hasVerification;
  case 4:
    return !page.hasVerification && !page.hasProgressBar && page.button(IDCLOSE) != nullptr;
  default:
    return false;
  }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wcsncmp(argv[1], L"--desktop=", 10) == 0) {
    // Lives until the process ends. Its first program may still be creating it.
    HDESK desktop = nullptr;
    waitUntil(
        [&] { return (desktop = OpenDesktopW(argv[1] + 10, 0, FALSE, GENERIC_ALL)) != nullptr; });
    if (!desktop || !SetThreadDesktop(desktop))
      return 1;
    ++argv;
    --argc;
  }
  if (argc < 3)
    return 2;
  HWND dialog = nullptr;
  if (std::wcscmp(argv[1], L"-") == 0) {
    waitUntil([&] {
      dialog = FindWindowW(L"#32770", nullptr);
      dialog = dialog && IsWindowVisible(dialog) ? dialog : nullptr;
      return dialog != nullptr;
    });
  } else {
    dialog = waitForDialog(argv[1]);
  }
  if (!dialog)
    return 1;
  const std::wstring step = argv[2];
  if (step.rfind(L"click:", 0) == 0) {
    clickButton(dialog, std::stoi(step.substr(6)));
    return 0;
  }
  if (step.rfind(L"page:", 0) != 0 || argc < 4)
    return 2;
  const int number = std::stoi(step.substr(5));
  for (int waited = 0; !isPage(readPage(dialog), number); waited += 20) {
    if (waited > 60000)
      return 1;
    Sleep(20);
  }
  Sleep(300); // let it paint
  RECT rect{};
  GetWindowRect(dialog, &rect);
  FILE* out = _wfopen(argv[3], L"w");
  if (!out)
    return 1;
  std::fprintf(out, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top);
  std::fclose(out);
  return 0;
}
