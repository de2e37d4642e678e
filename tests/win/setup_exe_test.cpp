// The real setup executable, started as a user or a script would start it.
#include "common/command_line.h"
#include "common/unique_handles.h"
#include "dialog_driver.h"
#include "expected_words.h"
#include "lifecycle_fixture.h"
#include "test_support.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

// Makes Wine prefer native DLLs of these names (its per-user load order
// setting) while it lives.
class PreferNativeDlls {
public:
  explicit PreferNativeDlls(std::vector<std::wstring> names) : names_(std::move(names)) {
    for (const std::wstring& name : names_)
      RegSetKeyValueW(HKEY_CURRENT_USER, Overrides, name.c_str(), REG_SZ, L"native",
                      sizeof L"native");
  }
  ~PreferNativeDlls() {
    for (const std::wstring& name : names_)
      RegDeleteKeyValueW(HKEY_CURRENT_USER, Overrides, name.c_str());
  }

private:
  static constexpr wchar_t Overrides[] = L"Software\\Wine\\DllOverrides";
  std::vector<std::wstring> names_;
};

TEST(CommandLine, SelectsSilentModeOnlyForTheWholeFlag) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"setup.exe /S", true},
      {L"setup.exe /s", true},
      {L"setup.exe --silent", true},
      {L"setup.exe --SiLeNt", true},
      {L"setup.exe foo /S bar", true},
      {L"setup.exe /S /S --silent", true},
      {L"setup.exe unrelated --silent", true},
      {L"setup.exe", false},
      {L"setup.exe -S", false},
      {L"setup.exe /silent", false},
      {L"setup.exe --silent=1", false},
      {L"setup.exe /S:", false},
      {L"setup.exe \"/S \"", false},
      {L"/S", false}, // the program path itself
      {L"/S foo", false},
  };
  for (const auto& [line, silent] : cases) {
    int count = 0;
    const UniqueLocalMemory<wchar_t**> args(CommandLineToArgvW(line, &count));
    ASSERT_NE(args.get(), nullptr);
    EXPECT_EQ(isSilentCommandLine(std::span<wchar_t* const>(args.get(), count)), silent)
        << utf8(line);
  }
}

class SetupExe : public ::testing::Test {
protected:
  void SetUp() override {
    setup_ = standinSetup();
    installDir_ = expectedInstallDir();
    removeTree(installDir_);
  }
  std::wstring setup_;
  std::wstring installDir_;
};

TEST_F(SetupExe, ExitCodesOfEachRoad) {
  // Silent and successful: 0, and the package's files are there.
  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u);
  EXPECT_TRUE(fileExists(installDir_ + L"\\KNolva.exe"));
  EXPECT_TRUE(fileExists(installDir_ + L"\\Uninstall.exe"));
  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" foo --SILENT"), 0u);

  // Silent and failing: 1, never 2.
  EXPECT_EQ(runAndWait(inQuotes(setupWithPayload(bytesOf("not a package"))) + L" /S"), 1u);

  // No silent flag: the wizard, left before installing, gives 2.
  SKIP_WITHOUT_DESKTOP();
  removeTree(installDir_);
  UniqueHandle wizard(startProcess(inQuotes(setup_) + L" -S"));
  HWND dialog = waitForDialog(say(said::SetupTitle), wizard.get());
  ASSERT_NE(dialog, nullptr);
  clickButton(dialog, IDCANCEL);
  ASSERT_EQ(WaitForSingleObject(wizard.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(wizard.get(), &code);
  EXPECT_EQ(code, 2u);
  EXPECT_FALSE(fileExists(installDir_));
}

TEST_F(SetupExe, RemovesLeftoverUninstallerCopies) {
  const std::wstring temp = tempFolder();
  const wchar_t* matching[] = {L"k-nolva-uninstall-1234.exe", L"k-nolva-uninstall-.exe"};
  const wchar_t* kept[] = {L"k-nolva-uninstall-1234.txt", L"k-nolva-uninstall.exe", L"other.exe"};
  for (const wchar_t* name : matching)
    writeFileBytes(temp + name, bytesOf("x"));
  for (const wchar_t* name : kept)
    writeFileBytes(temp + name, bytesOf("x"));
  const std::wstring locked = temp + L"k-nolva-uninstall-locked.exe";
  writeFileBytes(locked, bytesOf("x"));
  UniqueFile holder(CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());

  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u); // the locked copy does not stop it
  for (const wchar_t* name : matching)
    EXPECT_FALSE(fileExists(temp + name)) << utf8(name);
  for (const wchar_t* name : kept)
    EXPECT_TRUE(fileExists(temp + name)) << utf8(name);
  EXPECT_TRUE(fileExists(locked));
}

// The uninstaller keeps its copies hidden in Local AppData, or in the
// Programs folder above the install, when the temp folder cannot take them:
// the setup's start deletes those too, and nothing else there: a visible
// file of that name is the user's own.
TEST_F(SetupExe, RemovesLeftoverUninstallerCopiesInLocalAppData) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local)));
  const std::wstring programs = installDir_.substr(0, installDir_.rfind(L'\\') + 1);
  CreateDirectoryW(programs.c_str(), nullptr);
  for (const std::wstring& folder : {std::wstring(local) + L"\\", programs}) {
    SCOPED_TRACE(utf8(folder));
    const wchar_t* matching[] = {L"k-nolva-uninstall-1234.exe", L"k-nolva-uninstall-.exe"};
    const wchar_t* kept[] = {L"k-nolva-uninstall-1234.txt", L"k-nolva-uninstall.exe",
                             L"k-nolva-uninstall-visible.exe"};
    for (const wchar_t* name : matching) {
      writeFileBytes(folder + name, bytesOf("x"));
      SetFileAttributesW((folder + name).c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    for (const wchar_t* name : kept)
      writeFileBytes(folder + name, bytesOf("x"));

    EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u);
    for (const wchar_t* name : matching)
      EXPECT_FALSE(fileExists(folder + name)) << utf8(name);
    for (const wchar_t* name : kept) {
      EXPECT_TRUE(fileExists(folder + name)) << utf8(name);
      DeleteFileW((folder + name).c_str());
    }
  }
}

// The interactive road cleans the temp folder as well. It may show its window
// or end at once; either way the leftovers are gone by then, and closing the
// window without installing gives 2.
TEST_F(SetupExe, TheInteractiveRoadRemovesLeftoversToo) {
  const std::wstring leftover = tempFolder() + L"k-nolva-uninstall-42.exe";
  writeFileBytes(leftover, bytesOf("x"));
  UniqueHandle process(startProcess(inQuotes(setup_)));
  HWND window = nullptr;
  for (int tries = 0; tries < 600 && !window; ++tries) {
    if (WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0)
      break;
    window = FindWindowW(nullptr, say(said::SetupTitle));
  }
  EXPECT_FALSE(fileExists(leftover));
  if (window) {
    PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 2u);
  EXPECT_FALSE(fileExists(installDir_));
}

// Only Wine lets a test put its own DLL into the system folder.
bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Copies a fixture DLL over a system DLL of the prefix. The prefix's Windows
// folder is hard-linked to the template's, so unlink first, never overwrite.
void replaceSystemDll(const std::wstring& fixture, const wchar_t* name) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring target = std::wstring(system) + L"\\" + name;
  DeleteFileW(target.c_str());
  ASSERT_TRUE(CopyFileW(fixture.c_str(), target.c_str(), TRUE));
}

TEST_F(SetupExe, TakesThePlatformDecompressorOnlyWhenItWorks) {
  if (!underWine())
    GTEST_SKIP() << "Wine only: Windows keeps its own cabinet.dll in the system folder";
  const std::wstring fixtures = harnessPath("KNOLVA_FIXTURES_DIR");
  const std::wstring mark = tempFolder() + L"cabinet-standin-used";
  PreferNativeDlls native({L"cabinet"});

  // A stub that copies its input through: the built-in decoder takes over.
  replaceSystemDll(fixtures + L"\\cabinet_stub.dll", L"cabinet.dll");
  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u);
  EXPECT_EQ(readFileBytes(installDir_ + L"\\KNolva.exe"),
            readFileBytes(harnessPath("KNOLVA_STANDIN_EXE")));

  // A working Compression API is used.
  removeTree(installDir_);
  DeleteFileW(mark.c_str());
  replaceSystemDll(fixtures + L"\\cabinet_good.dll", L"cabinet.dll");
  EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u);
  EXPECT_TRUE(fileExists(mark));
  EXPECT_EQ(readFileBytes(installDir_ + L"\\Uninstall.exe"),
            readFileBytes(harnessPath("KNOLVA_UNINSTALLER_EXE")));
}

// The package passed its digest, so a platform decoder that refuses it, or
// "decodes" it into something that is no package, is wrong, not the
// package: our own decoder reads it and the install goes on. A package that
// both refuse is damaged, and nothing is written.
TEST_F(SetupExe, APlatformDecoderThatFailsIsNotTheLastWord) {
  if (!underWine())
    GTEST_SKIP() << "Wine only: Windows keeps its own cabinet.dll in the system folder";
  const std::wstring fixtures = harnessPath("KNOLVA_FIXTURES_DIR");
  const std::wstring mark = tempFolder() + L"cabinet-standin-used";
  const Bytes minimal = readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE"));
  const std::wstring damaged[] = {
      setupWithPayload(Bytes(minimal.begin(), minimal.end() - 100)), // chunks cut short
      setupWithPayload(storedLzmsBuffer(bytesOf("an LZMS buffer, but no package"))),
  };
  const std::vector<PackageFile> files =
      packageFiles(readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE")));
  PreferNativeDlls native({L"cabinet"});
  for (const wchar_t* standin : {L"cabinet_refuses.dll", L"cabinet_garbage.dll"}) {
    SCOPED_TRACE(utf8(standin));
    replaceSystemDll(fixtures + L"\\" + standin, L"cabinet.dll");
    DeleteFileW(mark.c_str());
    removeTree(installDir_);
    const DWORD installed = runAndWait(inQuotes(setup_) + L" /S");
    EXPECT_EQ(installed, 0u);
    EXPECT_TRUE(fileExists(mark)); // the platform was asked first
    for (const PackageFile& file : installed == 0 ? files : std::vector<PackageFile>())
      EXPECT_EQ(readFileBytes(installDir_ + L"\\" + file.path), file.data) << utf8(file.path);

    for (const std::wstring& setup : damaged) {
      removeTree(installDir_);
      EXPECT_EQ(runAndWait(inQuotes(setup) + L" /S"), 1u);
      EXPECT_FALSE(fileExists(installDir_));
    }
  }
}

TEST_F(SetupExe, NeverLoadsADllPlantedBesideIt) {
  const std::wstring fixtures = harnessPath("KNOLVA_FIXTURES_DIR");
  const std::wstring dir = uniqueTempDir(L"download");
  const std::wstring setup = dir + L"\\k-nolva-setup.exe";
  ASSERT_TRUE(CopyFileW(setup_.c_str(), setup.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((fixtures + L"\\naive_loader.exe").c_str(),
                        (dir + L"\\naive_loader.exe").c_str(), FALSE));
  const std::vector<std::wstring> names = {L"cabinet", L"uxtheme", L"dwmapi", L"cryptbase",
                                           L"profapi", L"propsys", L"winmm",  L"comctl32"};
  for (const std::wstring& name : names)
    ASSERT_TRUE(CopyFileW((fixtures + L"\\planted.dll").c_str(),
                          (dir + L"\\" + name + L".dll").c_str(), FALSE));
  // Prefer native DLLs, so that a plain search picks the planted ones. Not
  // version.dll: Wine's own user32 imports it while the process starts, before
  // any code of ours runs (on Windows, user32 and its imports are known DLLs).
  PreferNativeDlls native(names);
  const std::wstring mark = tempFolder() + L"planted-dll-loaded";

  // The control: a plain LoadLibrary from that folder runs the planted DLL.
  DeleteFileW(mark.c_str());
  runAndWait(inQuotes(dir + L"\\naive_loader.exe"));
  ASSERT_TRUE(fileExists(mark));

  DeleteFileW(mark.c_str());
  EXPECT_EQ(runAndWait(inQuotes(setup) + L" /S"), 0u);
  EXPECT_FALSE(fileExists(mark));
}

} // namespace
