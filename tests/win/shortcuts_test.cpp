// The Start-menu and desktop links, read back through IShellLinkW, and the
// desktop rule for first installs and updates.
#include "common/known_folders.h"
#include "common/unique_handles.h"
#include "install/install.h"
#include "install/shortcuts.h"
#include "install_promises.h"
#include "package/package.h"
#include "test_support.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

namespace {

struct Link {
  std::wstring target, workingDir, description, arguments, iconPath;
  int iconIndex = 0;
};

// Reads a link file with the shell's own parser.
bool readLink(const std::wstring& path, Link& link) {
  ComPtr<IShellLinkW> shellLink;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(shellLink.put()))) ||
      FAILED(shellLink.get()->QueryInterface(IID_PPV_ARGS(file.put()))) ||
      FAILED(file.get()->Load(path.c_str(), STGM_READ)))
    return false;
  wchar_t buffer[MAX_PATH * 2];
  shellLink.get()->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  link.target = buffer;
  shellLink.get()->GetWorkingDirectory(buffer, MAX_PATH * 2);
  link.workingDir = buffer;
  shellLink.get()->GetDescription(buffer, MAX_PATH * 2);
  link.description = buffer;
  shellLink.get()->GetArguments(buffer, MAX_PATH * 2);
  link.arguments = buffer;
  shellLink.get()->GetIconLocation(buffer, MAX_PATH * 2, &link.iconIndex);
  link.iconPath = buffer;
  return true;
}

// Writes a link the way a user might have changed it.
void writeUserLink(const std::wstring& path) {
  ComPtr<IShellLinkW> shellLink;
  ComPtr<IPersistFile> file;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(shellLink.put())));
  shellLink.get()->SetPath(L"C:\\windows\\notepad.exe");
  shellLink.get()->SetArguments(L"--user-set");
  shellLink.get()->SetIconLocation(L"C:\\windows\\notepad.exe", 1);
  ASSERT_HRESULT_SUCCEEDED(shellLink.get()->QueryInterface(IID_PPV_ARGS(file.put())));
  ASSERT_HRESULT_SUCCEEDED(file.get()->Save(path.c_str(), TRUE));
}

class Shortcuts : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    installDir_ = expectedInstallDir();
    exe_ = installDir_ + L"\\KNolva.exe";
    startMenuLink_ =
        knownFolderPath(FOLDERID_Programs, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
    desktopLink_ =
        knownFolderPath(FOLDERID_Desktop, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
    DeleteFileW(startMenuLink_.c_str());
    DeleteFileW(desktopLink_.c_str());
  }

  void expectOurLink(const std::wstring& path) {
    Link link;
    ASSERT_TRUE(readLink(path, link)) << utf8(path);
    EXPECT_EQ(link.target, exe_);
    EXPECT_EQ(link.workingDir, installDir_);
    EXPECT_EQ(link.description, L"k-nolva");
    EXPECT_EQ(link.arguments, L"");
    EXPECT_EQ(link.iconPath, L"");
  }

  std::wstring installDir_, exe_, startMenuLink_, desktopLink_;
};

TEST_F(Shortcuts, LinksPointAtTheInstalledExecutable) {
  installShortcuts(installDir_, exe_, false);
  // Directly in the Programs folder, in no product subfolder.
  EXPECT_EQ(desktopLinkPath(), desktopLink_);
  expectOurLink(startMenuLink_);
  expectOurLink(desktopLink_);
}

TEST_F(Shortcuts, DesktopRule) {
  enum class Before { None, Junk, UserLink };
  const struct {
    const char* what;
    bool wasInstalled;
    Before before;
    bool desktopLinkAfter;
  } rows[] = {
      {"first install, a k-nolva.lnk already there: replaced", false, Before::Junk, true},
      {"first install, nothing there: written", false, Before::None, true},
      {"update, the user kept it: rewritten, user settings gone", true, Before::UserLink, true},
      {"update, the user deleted it: not brought back", true, Before::None, false},
  };
  for (const auto& row : rows) {
    writeUserLink(startMenuLink_); // rewritten on every install, not only when missing
    DeleteFileW(desktopLink_.c_str());
    if (row.before == Before::Junk)
      writeFileBytes(desktopLink_, bytesOf("not a link"));
    if (row.before == Before::UserLink)
      writeUserLink(desktopLink_);
    installShortcuts(installDir_, exe_, row.wasInstalled);
    if (row.desktopLinkAfter) {
      SCOPED_TRACE(row.what);
      expectOurLink(desktopLink_);
    } else {
      EXPECT_FALSE(fileExists(desktopLink_)) << row.what;
    }
    expectOurLink(startMenuLink_);
  }
}

TEST_F(Shortcuts, AnUnresolvableFolderOnlyLosesItsOwnLink) {
  {
    UnresolvableShellFolder missing(L"Desktop");
    EXPECT_EQ(desktopLinkPath(), L"");
    installShortcuts(installDir_, exe_, false);
  }
  expectOurLink(startMenuLink_);
  EXPECT_FALSE(fileExists(desktopLink_));
}

// The shell hears once that associations changed, even when no link could
// be written.
TEST_F(Shortcuts, TheShellIsToldOnceThatAssociationsChanged) {
  for (const bool foldersResolve : {true, false}) {
    AssocChangedListener listener;
    ASSERT_TRUE(listener.registered());
    if (foldersResolve) {
      installShortcuts(installDir_, exe_, false);
    } else {
      UnresolvableShellFolder noDesktop(L"Desktop");
      UnresolvableShellFolder noPrograms(L"Programs");
      installShortcuts(installDir_, exe_, false);
    }
    EXPECT_EQ(listener.count(), 1) << (foldersResolve ? "with links" : "without links");
  }
}

// The whole install decides "first install" from the uninstall entry alone.
TEST_F(Shortcuts, EarlierFilesWithoutTheEntryCountAsAFirstInstall) {
  const std::wstring setup = standinSetup();
  ASSERT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
  expectOurLink(desktopLink_);

  DeleteFileW(desktopLink_.c_str());
  ASSERT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u); // an update: the deleted link stays gone
  EXPECT_FALSE(fileExists(desktopLink_));

  RegDeleteTreeW(HKEY_CURRENT_USER,
                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva");
  RegDeleteKeyW(HKEY_CURRENT_USER,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva");
  ASSERT_TRUE(fileExists(exe_));
  ASSERT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
  expectOurLink(desktopLink_);

  // And an install whose desktop cannot be resolved still succeeds.
  DeleteFileW(desktopLink_.c_str());
  UnresolvableShellFolder missing(L"Desktop");
  RegDeleteKeyW(HKEY_CURRENT_USER,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva");
  EXPECT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
  expectOurLink(startMenuLink_);
}

} // namespace
