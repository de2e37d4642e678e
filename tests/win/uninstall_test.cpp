// The real Uninstall.exe, installed by the real setup and started as Windows
// would start it: the prefix's files and HKEY_CURRENT_USER afterwards are
// compared with their state before the install.
#include "common/unique_handles.h"
#include "dialog_driver.h"
#include "install/install.h"
#include "test_support.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <functional>
#include <map>

namespace {

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
const wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";

std::wstring inQuotes(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

// What an install or an uninstall can change, as comparable lines: every
// folder and file below C:\users with its size, every key and value of
// HKEY_CURRENT_USER with its data.
using Snapshot = std::map<std::wstring, std::wstring>;

bool isTempCopy(const std::wstring& name) {
  std::wstring lower = name;
  for (wchar_t& c : lower)
    c = static_cast<wchar_t>(std::towlower(c));
  return lower.starts_with(L"k-nolva-uninstall-") && lower.ends_with(L".exe");
}

void addFiles(const std::wstring& dir, Snapshot& out) {
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileW((dir + L"\\*").c_str(), &entry));
  if (!search.valid())
    return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = dir + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[L"dir  " + path] = L"";
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        addFiles(path, out);
    } else if (!isTempCopy(name)) { // until the next setup run deletes them
      const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
      out[L"file " + path] = std::to_wstring(size);
    }
  } while (FindNextFileW(search.get(), &entry));
}

// Keys Wine itself writes while programs run.
bool isWineBookkeeping(const std::wstring& key) {
  return key.starts_with(L"Software\\Wine");
}

void addKeys(HKEY parent, const std::wstring& path, Snapshot& out) {
  if (isWineBookkeeping(path))
    return;
  UniqueRegKey key;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return;
  out[L"key  " + path] = L"";
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = std::size(name);
    DWORD type = 0;
    BYTE data[65536];
    DWORD dataSize = sizeof data;
    if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, data, &dataSize) !=
        ERROR_SUCCESS)
      break;
    std::wstring value = std::to_wstring(type) + L":";
    for (DWORD b = 0; b < dataSize; ++b)
      value += L"0123456789abcdef"[data[b] >> 4], value += L"0123456789abcdef"[data[b] & 15];
    out[L"value " + path + L" [" + name + L"]"] = value;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = std::size(name);
    if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    addKeys(parent, path.empty() ? name : path + L"\\" + name, out);
  }
}

Snapshot snapshot() {
  Snapshot out;
  addFiles(L"C:\\users", out);
  addKeys(HKEY_CURRENT_USER, L"", out);
  return out;
}

// Every line that differs, one per line, for the failure message.
std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [what, value] : before) {
    const auto found = after.find(what);
    if (found == after.end())
      out += "gone:    " + utf8(what) + "\n";
    else if (found->second != value)
      out += "changed: " + utf8(what) + "\n";
  }
  for (const auto& [what, value] : after)
    if (!before.contains(what))
      out += "new:     " + utf8(what) + "\n";
  return out;
}

std::wstring linkTarget(const std::wstring& path) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.put()))) ||
      FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) ||
      FAILED(file.get()->Load(path.c_str(), STGM_READ)))
    return {};
  wchar_t target[MAX_PATH * 2] = {};
  link.get()->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  return target;
}

void writeLink(const std::wstring& path, const std::wstring& target) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IShellLinkW, reinterpret_cast<void**>(link.put())));
  link.get()->SetPath(target.c_str());
  ASSERT_HRESULT_SUCCEEDED(
      link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())));
  ASSERT_HRESULT_SUCCEEDED(file.get()->Save(path.c_str(), TRUE));
}

// Wine's own name of a Windows path on the Unix side.
std::wstring unixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix)
    return {};
  char* name = toUnix(path.c_str());
  if (!name)
    return {};
  std::wstring result = wide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a Unix command line, which Wine starts without a process handle to
// wait on, and waits until `done` holds.
void runUnix(const std::wstring& commandLine, bool (*done)(const std::wstring&),
             const std::wstring& path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring line = commandLine;
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  const UniqueHandle process(started.hProcess), thread(started.hThread);
  for (int waited = 0; !done(path) && waited < 20000; waited += 50)
    Sleep(50);
  ASSERT_TRUE(done(path)) << utf8(commandLine);
}

// A Unix symbolic link, which Wine shows as one: its own CreateSymbolicLinkW
// makes nothing.
void makeUnixSymlink(const std::wstring& target, const std::wstring& link) {
  const std::wstring from = unixPath(target), to = unixPath(link);
  ASSERT_FALSE(from.empty());
  ASSERT_FALSE(to.empty());
  runUnix(L"/bin/ln -s " + inQuotes(from) + L" " + inQuotes(to), fileExists, link);
}

// Wine cannot delete a link to a folder that is not empty.
void removeUnixSymlink(const std::wstring& link) {
  runUnix(
      L"/bin/rm -f " + inQuotes(unixPath(link)),
      [](const std::wstring& path) { return !fileExists(path); }, link);
}

bool isLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void deleteKey(const wchar_t* key) {
  RegDeleteTreeW(HKEY_CURRENT_USER, key);
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

class Uninstall : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setup_ = standinSetup(); // the real uninstaller, whatever payload the build carries
    built_ = harnessPath("KNOLVA_UNINSTALLER_EXE");
    installDir_ = expectedInstallDir();
    uninstaller_ = installDir_ + L"\\Uninstall.exe";
    exe_ = installDir_ + L"\\KNolva.exe";
    startMenuLink_ = knownFolderPath(FOLDERID_Programs) + L"\\k-nolva.lnk";
    desktopLink_ = knownFolderPath(FOLDERID_Desktop) + L"\\k-nolva.lnk";
    work_ = uniqueTempDir(L"uninstall-test");
    // The tests share one prefix: each starts with nothing installed.
    if (isLink(installDir_))
      removeUnixSymlink(installDir_);
    if (isLink(installDir_ + L"\\linked-folder"))
      removeUnixSymlink(installDir_ + L"\\linked-folder");
    removeTree(installDir_);
    deleteKey(UninstallKey);
    deleteKey(ProtocolKey);
    DeleteFileW(startMenuLink_.c_str());
    DeleteFileW(desktopLink_.c_str());
    // As in a fresh prefix: the setup makes these when they are missing.
    RemoveDirectoryW(installDir_.substr(0, installDir_.rfind(L'\\')).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");
  }

  void install() { ASSERT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u); }

  // Every piece of the install is there.
  void expectInstalled() {
    EXPECT_TRUE(fileExists(exe_));
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
    EXPECT_TRUE(hkcuKeyExists(ProtocolKey));
    EXPECT_EQ(linkTarget(startMenuLink_), exe_);
    EXPECT_EQ(linkTarget(desktopLink_), exe_);
  }

  std::wstring setup_, built_, installDir_, uninstaller_, exe_, startMenuLink_, desktopLink_, work_;
};

TEST_F(Uninstall, SilentRemovalLeavesTheUserAsBeforeTheInstall) {
  // Windows' list of programs runs QuietUninstallString for a silent removal.
  // Wine's client runs UninstallString only, so it is given the quiet one.
  const auto throughWinesClient = [] {
    wchar_t quiet[1024];
    DWORD bytes = sizeof quiet;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"QuietUninstallString", RRF_RT_REG_SZ,
                           nullptr, quiet, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, UninstallKey, L"UninstallString", REG_SZ, quiet, bytes),
        ERROR_SUCCESS);
    return runAndWait(L"uninstaller.exe --remove k-nolva");
  };
  const auto directly = [this] { return runAndWait(inQuotes(uninstaller_) + L" /S"); };
  const struct {
    const char* road;
    std::function<DWORD()> uninstall;
  } roads[] = {{"Wine's own uninstaller client", throughWinesClient},
               {"Uninstall.exe /S", directly}};

  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    const Snapshot before = snapshot();
    install();
    expectInstalled();
    EXPECT_EQ(road.uninstall(), 0u);
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

TEST_F(Uninstall, KeepsWhatIsNotOurs) {
  install();
  // The user's own desktop file of our name, leading elsewhere.
  writeLink(desktopLink_, L"C:\\windows\\notepad.exe");
  // Links inside the install directory to a folder and a file outside it.
  const std::wstring outside = work_ + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  writeFileBytes(outside + L"\\precious.txt", bytesOf("the user's"));
  makeUnixSymlink(outside, installDir_ + L"\\linked-folder");
  makeUnixSymlink(outside + L"\\precious.txt", installDir_ + L"\\linked-file.txt");
  ASSERT_TRUE(fileExists(installDir_ + L"\\linked-folder\\precious.txt"));

  const DWORD code = runAndWait(inQuotes(uninstaller_) + L" /S");
  EXPECT_TRUE(fileExists(outside + L"\\precious.txt"));
  EXPECT_EQ(linkTarget(desktopLink_), L"C:\\windows\\notepad.exe");
  EXPECT_FALSE(fileExists(exe_));
  EXPECT_FALSE(fileExists(startMenuLink_));
  EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
  // Windows removes the links themselves. Wine can do so for neither without
  // touching the target (it does not even flag the one to a file as a link),
  // so there they are left and reported, with the uninstaller and its entry.
  if (fileExists(installDir_ + L"\\linked-folder") ||
      fileExists(installDir_ + L"\\linked-file.txt")) {
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
  } else {
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(fileExists(installDir_));
    EXPECT_FALSE(hkcuKeyExists(UninstallKey));
  }
}

TEST_F(Uninstall, RefusesAnInstallFolderThatLeadsElsewhere) {
  install();
  const std::wstring elsewhere = work_ + L"\\elsewhere";
  ASSERT_TRUE(MoveFileW(installDir_.c_str(), elsewhere.c_str()));
  makeUnixSymlink(elsewhere, installDir_);
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 1u);
  EXPECT_TRUE(fileExists(elsewhere + L"\\KNolva.exe"));
  EXPECT_TRUE(fileExists(elsewhere + L"\\Uninstall.exe"));
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(Uninstall, ARunningKNolvaThatWillNotCloseStopsEverything) {
  install();
  const std::wstring ready = work_ + L"\\ready";
  UniqueHandle product(
      startProcess(inQuotes(exe_) + L" --ignore-close --ready " + inQuotes(ready)));
  ASSERT_TRUE(waitForFile(ready));
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 1u);
  EXPECT_EQ(differences(before, snapshot()), "");
  TerminateProcess(product.get(), 0);
  WaitForSingleObject(product.get(), 10000);
}

TEST_F(Uninstall, AHeldFileIsLeftAndASecondRunFinishes) {
  const Snapshot before = snapshot();
  install();
  {
    // Held as a program holds its open files: no one may delete it meanwhile.
    const UniqueFile held(CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 1u);
    EXPECT_TRUE(fileExists(exe_));
    // What a second run needs stays; the rest is gone.
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
    EXPECT_FALSE(fileExists(startMenuLink_));
    EXPECT_FALSE(fileExists(desktopLink_));
    EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
  }
  EXPECT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(Uninstall, NothingInstalledIsACleanNoOp) {
  // A k-nolva of someone else's is running: it is not asked to close.
  const std::wstring ready = work_ + L"\\ready", record = work_ + L"\\record.txt";
  UniqueHandle product(startProcess(inQuotes(harnessPath("KNOLVA_STANDIN_EXE")) + L" --record " +
                                    inQuotes(record) + L" --ready " + inQuotes(ready)));
  ASSERT_TRUE(waitForFile(ready));
  const Snapshot before = snapshot();

  EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
  EXPECT_EQ(readTextFile(record).find(L"WM_CLOSE"), std::wstring::npos);
  TerminateProcess(product.get(), 0);
  WaitForSingleObject(product.get(), 10000);
}

TEST_F(Uninstall, InstallingAgainIsAFirstInstall) {
  install();
  ASSERT_TRUE(DeleteFileW(desktopLink_.c_str())); // an update would not bring it back
  ASSERT_EQ(runAndWait(inQuotes(uninstaller_) + L" /S"), 0u);
  WIN32_FIND_DATAW match;
  ASSERT_TRUE(
      UniqueFind(FindFirstFileW((tempFolder() + L"k-nolva-uninstall-*.exe").c_str(), &match))
          .valid());

  install();
  expectInstalled();
  // The setup's start deletes the uninstaller's temporary copies.
  EXPECT_FALSE(
      UniqueFind(FindFirstFileW((tempFolder() + L"k-nolva-uninstall-*.exe").c_str(), &match))
          .valid());
}

// The dialog's own texts, by language; the common buttons are the system's.
struct DialogWords {
  const wchar_t* title;
  const wchar_t* confirm;
  const wchar_t* contentBeforeFolder;
  const wchar_t* removeButton;
  const wchar_t* success;
  const wchar_t* failure;
  const wchar_t* leftBehind;
  const wchar_t* notInstalled;
};
const DialogWords English{
    L"k-nolva Uninstall",
    L"Remove k-nolva?",
    L"k-nolva, its shortcuts and its entry in the list of programs will be removed for the "
    L"current user. Its folder:\n",
    L"Remove",
    L"k-nolva is removed",
    L"Could not remove k-nolva completely",
    L"These could not be removed. Close the programs that use them and run the uninstaller "
    L"again:\n",
    L"k-nolva is not installed"};
const DialogWords Russian{
    L"Удаление k-nolva",
    L"Удалить k-nolva?",
    L"k-nolva, его ярлыки и запись в списке программ будут удалены для текущего пользователя. "
    L"Папка программы:\n",
    L"Удалить",
    L"k-nolva удалён",
    L"Не удалось полностью удалить k-nolva",
    L"Не удалось удалить следующее. Закройте программы, которые это используют, и запустите "
    L"удаление снова:\n",
    L"k-nolva не установлен"};

const DialogWords& words() {
  const char* russian = std::getenv("KNOLVA_EXPECT_RUSSIAN");
  return russian && std::string(russian) == "1" ? Russian : English;
}

constexpr int RemoveButton = 100;

// Without "/S", as Windows' list of programs starts it: the user is asked.
class UninstallDialog : public Uninstall {
protected:
  HWND start(const std::wstring& commandLine) {
    process_.reset(startProcess(commandLine));
    HWND dialog = waitForDialog(words().title);
    EXPECT_NE(dialog, nullptr) << "no dialog titled " << utf8(words().title);
    return dialog;
  }

  DWORD exitCode() {
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 99);
      ADD_FAILURE() << "the uninstaller did not end";
      return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  HWND startConfirmed() {
    HWND dialog = start(inQuotes(uninstaller_));
    const DialogPage page = readPage(dialog);
    EXPECT_EQ(page.instruction, words().confirm);
    EXPECT_EQ(page.content, words().contentBeforeFolder + installDir_);
    EXPECT_NE(page.icon, nullptr);
    EXPECT_EQ(page.buttons.size(), 2u);
    EXPECT_NE(page.button(IDCANCEL), nullptr);
    if (const DialogButton* remove = page.button(RemoveButton))
      EXPECT_EQ(remove->text, words().removeButton);
    else
      ADD_FAILURE() << "no Remove button";
    return dialog;
  }

  UniqueHandle process_;
};

TEST_F(UninstallDialog, CancelRemovesNothing) {
  install();
  const Snapshot before = snapshot();
  const std::pair<const char*, std::function<void(HWND)>> ways[] = {
      {"Cancel button", [](HWND dialog) { clickButton(dialog, IDCANCEL); }},
      {"close box", [](HWND dialog) { pressCloseBox(dialog); }},
  };
  for (const auto& [way, leave] : ways) {
    SCOPED_TRACE(way);
    HWND dialog = startConfirmed();
    leave(dialog);
    EXPECT_EQ(exitCode(), 2u);
    EXPECT_EQ(differences(before, snapshot()), "");
  }
}

TEST_F(UninstallDialog, ConfirmingRemoves) {
  const Snapshot before = snapshot();
  install();
  HWND dialog = startConfirmed();
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, words().success));
  const DialogPage page = readPage(dialog);
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  EXPECT_EQ(page.buttons.size(), 1u);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
  EXPECT_EQ(differences(before, snapshot()), "");
}

TEST_F(UninstallDialog, AFailureNamesWhatIsLeft) {
  install();
  const UniqueFile held(
      CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  HWND dialog = startConfirmed();
  const HICON appIcon = readPage(dialog).icon;
  clickButton(dialog, RemoveButton);
  ASSERT_TRUE(waitForInstruction(dialog, words().failure));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.content, words().leftBehind + exe_);
  EXPECT_NE(page.icon, nullptr); // the stock error icon, not ours
  EXPECT_NE(page.icon, appIcon);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 1u);
}

TEST_F(UninstallDialog, NothingInstalledSaysSo) {
  HWND dialog = start(inQuotes(built_));
  const DialogPage page = readPage(dialog);
  EXPECT_EQ(page.instruction, words().notInstalled);
  EXPECT_NE(page.button(IDCLOSE), nullptr);
  clickButton(dialog, IDCLOSE);
  EXPECT_EQ(exitCode(), 0u);
}

} // namespace
