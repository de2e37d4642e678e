// runWizard (and the uninstaller's dialog) in this process, with a driver
// thread acting as the user and a hook that sees every message the wizard
// sends to its dialog, in order.
#include "common/dialog_step.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "dialog_driver.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"
#include "uninstall/dialog.h"
#include "wizard/install_cells.h"
#include "wizard/install_worker.h"
#include "wizard/wizard.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

struct Sent {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Sent> SentToDialog; // written on the main thread only

LRESULT CALLBACK recordTaskDialogMessages(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  switch (code == HC_ACTION ? message->message : 0) {
  case TDM_NAVIGATE_PAGE:
  case TDM_ENABLE_BUTTON:
  case TDM_SET_PROGRESS_BAR_RANGE:
  case TDM_SET_PROGRESS_BAR_POS:
    SentToDialog.push_back({message->message, message->wParam, message->lParam});
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class WizardInProcess : public ::testing::Test {
protected:
  void SetUp() override {
    SKIP_WITHOUT_DESKTOP();
    removeTree(expectedInstallDir());
    package_.emplace(setupWithPayload(storedLzmsBuffer(
        makeContainer({{"KNolva.exe", bytesOf("exe")}, {"big.bin", Bytes(8 << 20, 7)}}))));
    ASSERT_TRUE(package_->loaded());
    // One install per process in the product; a fresh start for each test here.
    InstallState.store(WorkNotStarted);
    InstallProgress.store(0);
    InstallErrorText.clear();
    SentToDialog.clear();
    hook_ =
        SetWindowsHookExW(WH_CALLWNDPROC, recordTaskDialogMessages, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook_, nullptr);
  }
  void TearDown() override {
    UnhookWindowsHookEx(hook_);
    package_.reset();
  }

  // Runs the wizard while `user` drives it from another thread.
  int runWizardDrivenBy(void (*user)(HWND dialog)) {
    std::thread driver([user] {
      HWND dialog = waitForDialog(std::wstring(localized(TextId::WindowTitle)));
      if (dialog)
        user(dialog);
    });
    const int code = runWizard();
    driver.join();
    return code;
  }

  std::optional<PackageFromSetup> package_;
  HHOOK hook_ = nullptr;
};

TEST_F(WizardInProcess, TheBarShowsTheFinalValueBeforeTheSuccessPage) {
  const int code = runWizardDrivenBy([](HWND dialog) {
    clickButton(dialog, InstallButtonId);
    if (waitForInstruction(dialog, std::wstring(localized(TextId::SuccessInstruction)))) {
      setVerification(dialog, false); // nothing to launch in this package
      clickButton(dialog, IDCLOSE);
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(InstallState.load(), WorkSucceeded);

  // Entering the progress page: Cancel off, then the range; then only bar
  // positions, never decreasing, the last one 100, then the success page.
  ASSERT_GE(SentToDialog.size(), 5u);
  EXPECT_EQ(SentToDialog[0].message, static_cast<UINT>(TDM_NAVIGATE_PAGE));
  EXPECT_EQ(SentToDialog[0].lParam, reinterpret_cast<LPARAM>(&WizardPages[ProgressPage - 1]));
  EXPECT_EQ(SentToDialog[1].message, static_cast<UINT>(TDM_ENABLE_BUTTON));
  EXPECT_EQ(SentToDialog[1].wParam, static_cast<WPARAM>(IDCANCEL));
  EXPECT_EQ(SentToDialog[1].lParam, FALSE);
  EXPECT_EQ(SentToDialog[2].message, static_cast<UINT>(TDM_SET_PROGRESS_BAR_RANGE));
  EXPECT_EQ(SentToDialog[2].lParam, MAKELPARAM(0, 100));
  WPARAM last = 0;
  for (std::size_t i = 3; i + 1 < SentToDialog.size(); ++i) {
    EXPECT_EQ(SentToDialog[i].message, static_cast<UINT>(TDM_SET_PROGRESS_BAR_POS)) << i;
    EXPECT_GE(SentToDialog[i].wParam, last) << i;
    last = SentToDialog[i].wParam;
  }
  EXPECT_EQ(last, 100u);
  EXPECT_EQ(SentToDialog.back().message, static_cast<UINT>(TDM_NAVIGATE_PAGE));
  EXPECT_EQ(SentToDialog.back().lParam, reinterpret_cast<LPARAM>(&WizardPages[SuccessPage - 1]));
}

TEST_F(WizardInProcess, AWorkerThatCannotStartEndsOnTheFailurePage) {
  failNextWorkerStartForTesting();
  static DialogPage failurePage;
  const int code = runWizardDrivenBy([](HWND dialog) {
    clickButton(dialog, InstallButtonId);
    if (waitForInstruction(dialog, std::wstring(localized(TextId::FailureInstruction)))) {
      failurePage = readPage(dialog);
      clickButton(dialog, IDCLOSE);
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(failurePage.content, localized(TextId::WorkerNotStarted));
  // The failure page shows the error text in place, not a copy.
  EXPECT_EQ(WizardPages[FailurePage - 1].pszContent, InstallErrorText.c_str());
  EXPECT_FALSE(fileExists(expectedInstallDir()));
}

} // namespace

// The uninstaller's dialog shares the worker start: a thread the system
// refuses ends on its failure page with its own reason, and nothing goes.
TEST(UninstallDialogInProcess, AWorkerThatCannotStartEndsOnTheFailurePage) {
  SKIP_WITHOUT_DESKTOP();
  const std::wstring installDir = expectedInstallDir();
  SHCreateDirectoryExW(nullptr, installDir.c_str(), nullptr);
  writeFileBytes(installDir + L"\\KNolva.exe", bytesOf("exe"));
  failNextWorkerStartForTesting();
  static DialogPage failurePage;
  std::thread driver([] {
    HWND dialog = waitForDialog(std::wstring(localized(TextId::UninstallWindowTitle)));
    if (!dialog)
      return;
    clickButton(dialog, StartButtonId);
    if (waitForInstruction(dialog, std::wstring(localized(TextId::UninstallFailureInstruction)))) {
      failurePage = readPage(dialog);
      clickButton(dialog, IDCLOSE);
    }
  });
  std::wstring moved;
  const int code = runUninstallDialog(moved);
  driver.join();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(failurePage.content, localized(TextId::UninstallWorkerNotStarted));
  EXPECT_EQ(moved, L"");
  EXPECT_TRUE(fileExists(installDir + L"\\KNolva.exe"));
  removeTree(installDir);
}
