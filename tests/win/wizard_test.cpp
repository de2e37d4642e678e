// The real setup run without a silent flag, its task dialog driven as a user
// would drive it: read the pages, press their buttons, close the window.
#include "common/unique_handles.h"
#include "dialog_driver.h"
#include "expected_words.h"
#include "test_support.h"

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

constexpr int InstallButton = 100;

std::wstring inQuotes(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  UniqueCoTaskMemString path;
  SHGetKnownFolderPath(id, 0, nullptr, path.put());
  return path.valid() ? path.get() : L"";
}

constexpr wchar_t UninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
constexpr wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";

// Ends every stand-in k-nolva still running, so none outlives its test.
void closeStandins() {
  for (int i = 0; i < 100; ++i) {
    HWND window = FindWindowW(L"KNolvaMain", nullptr);
    if (!window)
      return;
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(50);
  }
}

class Wizard : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // A package of our own, whatever payload the release build carries: the
    // stand-in k-nolva records how it was started.
    const Bytes standin = readFileBytes(harnessPath("KNOLVA_STANDIN_EXE"));
    Setup = new std::wstring(setupWithPayload(
        storedLzmsBuffer(makeContainer({{"KNolva.exe", standin},
                                        {"Uninstall.exe", bytesOf("uninstaller")},
                                        {"docs/readme.txt", bytesOf("read me")}}))));
  }
  static void TearDownTestSuite() { delete Setup; }

  void SetUp() override {
    SKIP_WITHOUT_DESKTOP();
    installDir_ = expectedInstallDir();
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, ProtocolKey);
    startMenuLink_ = knownFolder(FOLDERID_Programs) + L"\\k-nolva.lnk";
    desktopLink_ = knownFolder(FOLDERID_Desktop) + L"\\k-nolva.lnk";
    DeleteFileW(startMenuLink_.c_str());
    DeleteFileW(desktopLink_.c_str());
    // Inherited by the setup, and from it by the k-nolva it launches.
    record_ = uniqueTempDir(L"wizard") + L"\\launch.txt";
    SetEnvironmentVariableW(L"KNOLVA_STANDIN_RECORD", record_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KNOLVA_STANDIN_RECORD", nullptr);
    if (running_.valid())
      TerminateProcess(running_.get(), 0);
    closeStandins();
  }

  // Starts the setup without a silent flag and waits for its dialog.
  HWND startWizard() {
    process_.reset(startProcess(inQuotes(*Setup)));
    HWND dialog = waitForDialog(say(said::SetupTitle), process_.get());
    EXPECT_NE(dialog, nullptr) << "no dialog titled " << utf8(say(said::SetupTitle));
    return dialog;
  }

  DWORD exitCode(DWORD timeoutMs = 30000) {
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 99);
      ADD_FAILURE() << "the setup did not end";
      return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // A stand-in k-nolva that is already running when the setup starts.
  void startRunningProduct(const std::wstring& switches) {
    const std::wstring ready = uniqueTempDir(L"running") + L"\\ready";
    running_.reset(startProcess(inQuotes(harnessPath("KNOLVA_STANDIN_EXE")) + L" " + switches +
                                L" --record " + inQuotes(ready + L".record") + L" --ready " +
                                inQuotes(ready)));
    EXPECT_TRUE(waitForFile(ready, running_.get()));
  }

  void expectConfirmationPage(HWND dialog, const wchar_t* instruction) {
    const DialogPage page = readPage(dialog);
    EXPECT_EQ(page.title, say(said::SetupTitle));
    EXPECT_EQ(page.instruction, instruction);
    EXPECT_EQ(page.content, say(said::VersionLabel) + expectedVersion() +
                                say(said::BeforeInstallFolder) + installDir_);
    ASSERT_NE(page.button(InstallButton), nullptr);
    EXPECT_EQ(page.button(InstallButton)->text, say(said::InstallButton));
    EXPECT_NE(page.button(IDCANCEL), nullptr);
    EXPECT_EQ(page.buttons.size(), 2u);
    EXPECT_NE(page.icon, nullptr);
    EXPECT_FALSE(page.hasProgressBar);
    EXPECT_FALSE(page.hasVerification);
  }

  // On the progress page while the install waits: nothing closes it.
  void expectProgressPageHolds(HWND dialog) {
    ASSERT_TRUE(waitForInstruction(dialog, say(said::Installing)));
    DialogPage page = readPage(dialog);
    EXPECT_TRUE(page.hasProgressBar);
    ASSERT_NE(page.button(IDCANCEL), nullptr);
    EXPECT_FALSE(page.button(IDCANCEL)->enabled);
    EXPECT_NE(page.icon, nullptr);
    const std::pair<const char*, std::function<void()>> attempts[] = {
        {"Cancel button", [&] { clickButton(dialog, IDCANCEL); }},
        {"Escape", [&] { pressEscape(dialog); }},
        {"close box", [&] { pressCloseBox(dialog); }},
        {"Close button", [&] { clickButton(dialog, IDCLOSE); }},
        {"Install button", [&] { clickButton(dialog, InstallButton); }},
    };
    for (const auto& [name, attempt] : attempts) {
      attempt();
      Sleep(300);
      EXPECT_EQ(readPage(dialog).instruction, say(said::Installing)) << "closed by the " << name;
    }
    // The bar has left 0: the install stored its first value.
    page = readPage(dialog);
    EXPECT_EQ(page.instruction, say(said::Installing));
    EXPECT_EQ(page.progressPos, 2);
  }

  void expectInstalled() {
    EXPECT_EQ(readFileBytes(installDir_ + L"\\KNolva.exe"),
              readFileBytes(harnessPath("KNOLVA_STANDIN_EXE")));
    EXPECT_EQ(readFileBytes(installDir_ + L"\\docs\\readme.txt"), bytesOf("read me"));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
    EXPECT_TRUE(hkcuKeyExists(ProtocolKey));
    EXPECT_TRUE(fileExists(startMenuLink_));
    EXPECT_TRUE(fileExists(desktopLink_));
  }

  void expectNothingWritten() {
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_FALSE(hkcuKeyExists(UninstallKey));
    EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
    EXPECT_FALSE(fileExists(startMenuLink_));
    EXPECT_FALSE(fileExists(desktopLink_));
  }

  static std::wstring* Setup;
  UniqueHandle process_, running_;
  std::wstring installDir_, startMenuLink_, desktopLink_, record_;
};
std::wstring* Wizard::Setup = nullptr;

TEST_F(Wizard, InstallsWithProgressThenLaunchesKNolva) {
  // k-nolva runs without a window, so the install waits on its progress page
  // (up to 5 s) until the test ends k-nolva.
  startRunningProduct(L"--no-window --exit-after 0");
  HWND dialog = startWizard();
  ASSERT_NE(dialog, nullptr);
  expectConfirmationPage(dialog, say(said::InstallQuestion));

  clickButton(dialog, InstallButton);
  expectProgressPageHolds(dialog);
  TerminateProcess(running_.get(), 0);

  ASSERT_TRUE(waitForInstruction(dialog, say(said::Installed)));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.content, say(said::FindItInStartMenu));
  EXPECT_TRUE(page.hasVerification);
  EXPECT_EQ(page.verificationText, say(said::LaunchBox));
  EXPECT_TRUE(page.verificationChecked);
  EXPECT_NE(page.icon, nullptr);
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  EXPECT_EQ(page.buttons.size(), 1u);
  expectInstalled();
  EXPECT_FALSE(fileExists(record_)) << "k-nolva started before the dialog closed";

  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  // Started once, with no argument, in the install directory.
  ASSERT_TRUE(waitForLines(record_, 2)); // its command line and working folder
  const std::wstring recorded = readTextFile(record_);
  const std::wstring commandLine = recorded.substr(0, recorded.find(L'\n'));
  int argc = 0;
  const UniqueLocalMemory<wchar_t**> argv(CommandLineToArgvW(commandLine.c_str(), &argc));
  ASSERT_NE(argv.get(), nullptr);
  EXPECT_EQ(argc, 1) << utf8(commandLine);
  EXPECT_EQ(_wcsicmp(argv.get()[0], (installDir_ + L"\\KNolva.exe").c_str()), 0)
      << utf8(commandLine);
  const std::size_t second = recorded.find(L'\n') + 1;
  EXPECT_EQ(recorded.substr(second, recorded.find(L'\n', second) - second), installDir_);
}

TEST_F(Wizard, UntickedLaunchBoxStartsNothing) {
  HWND dialog = startWizard();
  ASSERT_NE(dialog, nullptr);
  clickButton(dialog, InstallButton);
  ASSERT_TRUE(waitForInstruction(dialog, say(said::Installed)));
  setVerification(dialog, false);
  EXPECT_FALSE(readPage(dialog).verificationChecked);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  expectInstalled();
  Sleep(2000);
  EXPECT_FALSE(fileExists(record_)) << "k-nolva was started";
}

TEST_F(Wizard, LeavingTheConfirmationPageInstallsNothing) {
  const std::pair<const char*, void (*)(HWND)> ways[] = {
      {"Cancel button", [](HWND dialog) { clickButton(dialog, IDCANCEL); }},
      {"Escape", pressEscape},
      {"close box", pressCloseBox},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    HWND dialog = startWizard();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(readPage(dialog).instruction, say(said::InstallQuestion));
    leave(dialog);
    EXPECT_EQ(exitCode(), 2u);
    expectNothingWritten();
  }
}

TEST_F(Wizard, AnExistingEntryAsksForAnUpdate) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HWND dialog = startWizard();
  ASSERT_NE(dialog, nullptr);
  expectConfirmationPage(dialog, say(said::UpdateQuestion));
  clickButton(dialog, IDCANCEL);
  EXPECT_EQ(exitCode(), 2u);
}

TEST_F(Wizard, AFailedInstallShowsTheReason) {
  startRunningProduct(L"--ignore-close");
  HWND dialog = startWizard();
  ASSERT_NE(dialog, nullptr);
  const HICON appIcon = readPage(dialog).icon;
  clickButton(dialog, InstallButton);
  expectProgressPageHolds(dialog);

  ASSERT_TRUE(waitForInstruction(dialog, say(said::InstallFailed)));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.content, say(said::RunningProduct));
  EXPECT_FALSE(page.hasVerification);
  EXPECT_NE(page.icon, nullptr); // the stock error icon, not the application's
  EXPECT_NE(page.icon, appIcon);
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  EXPECT_EQ(page.buttons.size(), 1u);

  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 1u);
  expectNothingWritten();
  EXPECT_FALSE(fileExists(record_));
}

} // namespace
