#include "install/install.h"

#include "common/product.h"
#include "common/texts.h"
#include "install/registration.h"
#include "install/shortcuts.h"
#include "package/package.h"

#include <algorithm>
#include <vector>

namespace {

// Set by a test on its own thread, read on the install's thread.
std::atomic<void (*)(std::int32_t)> ProgressObserver{nullptr};

void storeProgress(std::atomic<std::int32_t>& progress, std::int32_t value) {
  progress.exchange(value);
  if (const auto observer = ProgressObserver.load())
    observer(value);
}

bool fail(std::wstring& errorText, TextId text, std::wstring_view detail = {}) {
  std::wstring message(localized(text));
  message += detail;
  errorText = std::move(message);
  return false;
}

std::int32_t extractionProgress(std::uint64_t written, std::uint64_t total) {
  return static_cast<std::int32_t>(45 + written * 45 / std::max<std::uint64_t>(total, 1));
}

} // namespace

void setProgressObserverForTesting(void (*observer)(std::int32_t)) noexcept {
  ProgressObserver.store(observer);
}

bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText) {
  storeProgress(progress, 2);
  const std::wstring installDir = resolveInstallDir();
  if (installDir.empty())
    return fail(errorText, TextId::MissingFolder);
  if (!waitForRunningProductToClose())
    return fail(errorText, TextId::RunningProduct);

  PackageBytes package;
  if (!loadPackage(package))
    return fail(errorText, TextId::DamagedPackage);
  storeProgress(progress, 45);

  std::vector<PackageEntry> entries;
  std::uint64_t dataOffset = 0;
  std::uint64_t total = 0;
  if (!parsePackage(package, entries, dataOffset, total))
    return fail(errorText, TextId::DamagedPackage);

  (void)SHCreateDirectoryExW(nullptr, installDir.c_str(), nullptr);
  std::uint64_t cursor = dataOffset;
  std::uint64_t written = 0;
  // The shell's folder call looks for desktop.ini in every ancestor even when
  // the folder exists; entries come sorted, so the files of one folder mostly
  // follow each other and the call is made once per run of them.
  std::wstring madeParent;
  for (const PackageEntry& entry : entries) {
    const std::wstring path = installDir + L"\\" + entry.path;
    std::wstring parent = path.substr(0, path.rfind(L'\\'));
    if (parent != madeParent) {
      (void)SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
      madeParent = std::move(parent);
    }
    if (!writeFileReplacing(path, package.data() + cursor, entry.size))
      return fail(errorText, TextId::WriteFailurePrefix, path);
    cursor += entry.size;
    written += entry.size;
    storeProgress(progress, extractionProgress(written, total));
  }

  const std::wstring exePath = installDir + L"\\" + MainExecutableName;
  const bool wasInstalled = isInstalled();
  registerProduct(installDir, exePath, total);
  storeProgress(progress, 95);
  installShortcuts(installDir, exePath, wasInstalled);
  storeProgress(progress, 100);
  return true;
}
