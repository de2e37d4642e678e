// The uninstaller with two differences, for the tests of its last steps,
// both chosen by the environment (the shipped one reads no configuration):
// - KNOLVA_KILL_AT_STEP, a step of the removal (a RemovalStep number): the
//   process is killed just before that step, as a power cut or the task
//   manager would end it there, with exit code 0, which a copy killed from
//   outside may well give, so the run the user started cannot trust it;
// - KNOLVA_FILE_BEFORE_FOLDER, a path: that file is made just before the
//   install folder is deleted, as a program that writes into the folder
//   after its contents went, so the folder refuses at the last moment.
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "uninstall/removal_plan.h"
#include "uninstall/run_uninstaller.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

int KillAt = -1;
std::wstring FileBeforeFolder;

void atStep(int step) {
  if (step == static_cast<int>(RemovalStep::Folder) && !FileBeforeFolder.empty())
    (void)UniqueFile(
        CreateFileW(FileBeforeFolder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  if (step == KillAt)
    TerminateProcess(GetCurrentProcess(), 0);
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (const std::wstring step = environment(L"KNOLVA_KILL_AT_STEP"); !step.empty())
    KillAt = static_cast<int>(std::wcstol(step.c_str(), nullptr, 10));
  FileBeforeFolder = environment(L"KNOLVA_FILE_BEFORE_FOLDER");
  setRemovalStepHookForTesting(atStep);
  return runUninstaller();
}
