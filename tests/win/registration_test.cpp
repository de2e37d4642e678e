// The uninstall entry and the knolva URL protocol, read back from the real
// registry of the test prefix, and used by real clients.
#include "common/unique_handles.h"
#include "install/registration.h"
#include "test_support.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const wchar_t Uninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
const wchar_t Protocol[] = L"Software\\Classes\\knolva";
const wchar_t Command[] = L"Software\\Classes\\knolva\\shell\\open\\command";

struct Value {
  DWORD type = REG_NONE;
  Bytes data;
  bool operator==(const Value&) const = default;
};

void PrintTo(const Value& value, std::ostream* out) {
  *out << "type " << value.type << ", bytes";
  for (std::uint8_t byte : value.data)
    *out << ' ' << std::hex << int(byte) << std::dec;
}

// Reads a value as stored, without expansion; type REG_NONE when missing.
Value readValue(const wchar_t* key, const wchar_t* name) {
  UniqueRegKey opened;
  Value value;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
    return value;
  DWORD bytes = 0;
  if (RegQueryValueExW(opened.get(), name, nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS)
    return {};
  value.data.resize(bytes);
  RegQueryValueExW(opened.get(), name, nullptr, &value.type, value.data.data(), &bytes);
  return value;
}

Value text(const std::wstring& s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.c_str());
  return {REG_SZ, Bytes(p, p + (s.size() + 1) * sizeof(wchar_t))};
}

Value number(DWORD n) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
  return {REG_DWORD, Bytes(p, p + 4)};
}

void deleteOurKeys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, Uninstall);
  RegDeleteKeyW(HKEY_CURRENT_USER, Uninstall);
  RegDeleteTreeW(HKEY_CURRENT_USER, Protocol);
  RegDeleteKeyW(HKEY_CURRENT_USER, Protocol);
}

class Registration : public ::testing::Test {
protected:
  void SetUp() override {
    deleteOurKeys();
    installDir_ = expectedInstallDir();
    removeTree(installDir_);
  }
  void TearDown() override { deleteOurKeys(); }
  std::wstring installDir_;
};

TEST_F(Registration, FirstSilentInstallWritesEveryValueExactly) {
  EXPECT_FALSE(isInstalled());
  ASSERT_EQ(runAndWait(L"\"" + standinSetup() + L"\" /S"), 0u);
  EXPECT_TRUE(isInstalled());

  // Every file the package carried, in every folder.
  std::uint64_t total = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(installDir_))
    if (item.is_regular_file())
      total += item.file_size();
  const std::wstring exe = installDir_ + L"\\KNolva.exe";
  const std::wstring uninstall = L"\"" + installDir_ + L"\\Uninstall.exe\"";
  const struct {
    const wchar_t* key;
    const wchar_t* name;
    Value expected;
  } rows[] = {
      {Uninstall, L"DisplayName", text(L"k-nolva")},
      {Uninstall, L"DisplayVersion", text(expectedVersion())},
      {Uninstall, L"Publisher", text(L"k-nolva")},
      {Uninstall, L"DisplayIcon", text(exe + L",0")},
      {Uninstall, L"InstallLocation", text(installDir_)},
      {Uninstall, L"URLInfoAbout", text(wide(KNOLVA_HOME_PAGE_UTF8))},
      {Uninstall, L"UninstallString", text(uninstall)},
      {Uninstall, L"QuietUninstallString", text(uninstall + L" /S")},
      {Uninstall, L"EstimatedSize", number(static_cast<DWORD>(total >> 10))},
      {Uninstall, L"NoModify", number(1)},
      {Uninstall, L"NoRepair", number(1)},
      {Protocol, nullptr, text(L"URL:k-nolva")},
      {Protocol, L"URL Protocol", {REG_SZ, Bytes{0, 0}}},
      {Command, nullptr, text(L"\"" + exe + L"\" \"%1\"")},
  };
  for (const auto& row : rows)
    EXPECT_EQ(readValue(row.key, row.name), row.expected)
        << utf8(row.key) << " " << (row.name ? utf8(row.name) : "(default)");
}

TEST_F(Registration, EstimatedSizeIsTheTotalInWholeKiB) {
  const std::pair<std::uint64_t, DWORD> cases[] = {
      {(1u << 20) - 1, 1023}, {1u << 20, 1024}, {0, 0}, {(1ull << 42) + 5000, 4}}; // low 32 bits
  for (const auto& [total, kib] : cases) {
    registerProduct(installDir_, installDir_ + L"\\KNolva.exe", total);
    EXPECT_EQ(readValue(Uninstall, L"EstimatedSize"), number(kib)) << total;
  }
}

TEST_F(Registration, AnUpdateRewritesOurValuesAndKeepsOthers) {
  registerProduct(L"C:\\old", L"C:\\old\\KNolva.exe", 5000);
  RegSetKeyValueW(HKEY_CURRENT_USER, Uninstall, L"Comments", REG_SZ, L"mine", sizeof L"mine");
  ASSERT_TRUE(isInstalled());
  registerProduct(installDir_, installDir_ + L"\\KNolva.exe", 2048);
  EXPECT_EQ(readValue(Uninstall, L"InstallLocation"), text(installDir_));
  EXPECT_EQ(readValue(Uninstall, L"EstimatedSize"), number(2));
  EXPECT_EQ(readValue(Uninstall, L"Comments"), text(L"mine"));
}

// Replaces a key's DACL (opened with WRITE_DAC only, so this also works on a
// key that denies everything else).
void setKeyDacl(const wchar_t* key, const wchar_t* sddl) {
  UniqueRegKey opened;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, WRITE_DAC, opened.put()), ERROR_SUCCESS);
  UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, sd.put(),
                                                                   nullptr));
  EXPECT_EQ(RegSetKeySecurity(opened.get(), DACL_SECURITY_INFORMATION, sd.get()), ERROR_SUCCESS);
}

TEST_F(Registration, AKeyThatCannotBeOpenedOrCreatedSkipsOnlyItsOwnValues) {
  // An uninstall key that everyone may only change the permissions of.
  UniqueRegKey created;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Uninstall, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            created.put(), nullptr),
            ERROR_SUCCESS);
  created.reset();
  setKeyDacl(Uninstall, L"D:P(A;;WDRC;;;WD)");
  EXPECT_FALSE(isInstalled());

  ASSERT_EQ(runAndWait(L"\"" + standinSetup() + L"\" /S"), 0u);
  EXPECT_EQ(readValue(Protocol, nullptr), text(L"URL:k-nolva"));
  EXPECT_EQ(readValue(Command, nullptr), text(L"\"" + installDir_ + L"\\KNolva.exe\" \"%1\""));
  setKeyDacl(Uninstall, L"D:P(A;;KA;;;WD)");
  EXPECT_EQ(readValue(Uninstall, L"DisplayName").type, DWORD(REG_NONE));
}

TEST_F(Registration, TheCommandKeyIsWrittenWhenItsParentCannotBeOpened) {
  // The command key exists; its parent, the protocol key, may only have its
  // permissions changed. Opening the command key needs no right on it.
  UniqueRegKey created;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Command, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            created.put(), nullptr),
            ERROR_SUCCESS);
  created.reset();
  setKeyDacl(Protocol, L"D:P(A;;WDRC;;;WD)");

  ASSERT_EQ(runAndWait(L"\"" + harnessPath("KNOLVA_SETUP_EXE") + L"\" /S"), 0u);
  EXPECT_EQ(readValue(Command, nullptr), text(L"\"" + installDir_ + L"\\KNolva.exe\" \"%1\""));
  EXPECT_EQ(readValue(Uninstall, L"DisplayName"), text(L"k-nolva"));
  setKeyDacl(Protocol, L"D:P(A;;KA;;;WD)");
  EXPECT_EQ(readValue(Protocol, nullptr).type, DWORD(REG_NONE));
}

// Runs a program and returns what it printed.
std::string captureOutput(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION info{};
  std::wstring line = commandLine;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  CloseHandle(writeEnd);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
      out.append(buffer, read);
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(readEnd);
  return out;
}

TEST_F(Registration, RealClientsSeeTheEntryAndFollowTheProtocol) {
  ASSERT_EQ(runAndWait(L"\"" + standinSetup() + L"\" /S"), 0u);

  // The system's own list of installed programs: Wine's uninstaller, or on
  // Windows the list PowerShell's package management reads.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const std::string list = captureOutput(
      wine ? L"uninstaller.exe --list"
           : L"powershell.exe -NoProfile -NonInteractive -Command \"Get-Package -ProviderName "
             L"Programs | ForEach-Object Name\"");
  EXPECT_NE(list.find("k-nolva"), std::string::npos) << list;

  // Opening a knolva: link through the shell starts the installed k-nolva
  // with the link as its single argument. Windows merges the user's classes
  // into HKEY_CLASSES_ROOT; Wine 8 does not, so give its shell that merged
  // view by copying our key to where it looks. (Only there: on Windows a
  // standard user may not write that key, and needs no copy.)
  UniqueRegKey merged;
  if (wine) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Protocol, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              merged.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, Protocol, merged.get()), ERROR_SUCCESS);
  }
  const std::wstring record = uniqueTempDir(L"protocol") + L"\\record.txt";
  SetEnvironmentVariableW(L"KNOLVA_STANDIN_RECORD", record.c_str());
  const wchar_t link[] = L"knolva:open/item?id=42&x=y";
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", link, nullptr, nullptr, SW_SHOWNORMAL));
  SetEnvironmentVariableW(L"KNOLVA_STANDIN_RECORD", nullptr);
  ASSERT_GT(result, 32);
  ASSERT_TRUE(waitForLines(record, 2)); // its command line and working folder
  const std::wstring recorded = readTextFile(record);
  const std::wstring expectedLine = L"\"" + installDir_ + L"\\KNolva.exe\" \"" + link + L"\"";
  EXPECT_EQ(recorded.substr(0, recorded.find(L'\n')), expectedLine) << utf8(recorded);
  if (HWND window = FindWindowW(L"KNolvaMain", nullptr))
    PostMessageW(window, WM_CLOSE, 0, 0);
}

} // namespace
