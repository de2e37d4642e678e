/* Brings up what a logged-in Windows session already has running before any
 * installer starts: the desktop window (Wine's explorer) and COM with the
 * shell's in-process objects (Wine's RPC services). Run once, untimed, in
 * every fresh prefix before the timed program. */
#define COBJMACROS
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  IShellLinkW* link = NULL;
  if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
    return 1;
  if (SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                                 (void**)&link)))
    IShellLinkW_Release(link);
  (void)GetDesktopWindow();
  CoUninitialize();
  return 0;
}
