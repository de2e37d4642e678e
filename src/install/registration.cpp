#include "install/registration.h"

#include "common/product.h"
#include "common/registry.h"
#include "common/unique_handles.h"

#ifndef KNOLVA_HOME_PAGE
#define KNOLVA_HOME_PAGE L"https://k-nolva.example/"
#endif

namespace {

UniqueRegKey createKey(const wchar_t* name) {
  UniqueRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    key.release();
  return key;
}

// Results are not examined: one failed value must not stop the others.
void setText(HKEY key, const wchar_t* name, const std::wstring& text) {
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  (void)RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

void setNumber(HKEY key, const wchar_t* name, DWORD number) {
  (void)RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof number);
}

} // namespace

bool isInstalled() {
  return userKeyExists(UninstallKey);
}

void registerProduct(const std::wstring& installDir, const std::wstring& exePath,
                     std::uint64_t totalBytes) {
  if (const UniqueRegKey key = createKey(UninstallKey); key.valid()) {
    const std::wstring uninstall = L"\"" + installDir + L"\\" + UninstallerName + L"\"";
    setText(key.get(), L"DisplayName", ProductName);
    setText(key.get(), L"DisplayVersion", ProductVersion);
    setText(key.get(), L"Publisher", ProductName);
    setText(key.get(), L"DisplayIcon", exePath + L",0");
    setText(key.get(), L"InstallLocation", installDir);
    setText(key.get(), L"URLInfoAbout", KNOLVA_HOME_PAGE);
    setText(key.get(), L"UninstallString", uninstall);
    setText(key.get(), L"QuietUninstallString", uninstall + L" /S");
    setNumber(key.get(), L"EstimatedSize", static_cast<DWORD>(totalBytes >> 10)); // KiB
    setNumber(key.get(), L"NoModify", 1);
    setNumber(key.get(), L"NoRepair", 1);
  }
  if (const UniqueRegKey key = createKey(ProtocolKey); key.valid()) {
    setText(key.get(), nullptr, L"URL:k-nolva");
    setText(key.get(), L"URL Protocol", L""); // a lone null character, 2 bytes
  }
  // Tried even when the protocol key failed: creating it makes the keys above.
  if (const UniqueRegKey key = createKey(ProtocolCommandKey); key.valid())
    setText(key.get(), nullptr, L"\"" + exePath + L"\" \"%1\"");
}
