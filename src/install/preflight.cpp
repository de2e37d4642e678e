#include "install/preflight.h"

#include "common/texts.h"
#include "common/unique_handles.h"

#include <windows.h>

#include <cwchar>

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t DefaultClusterBytes = 4096;

// The folder itself or its nearest ancestor that exists: where the install
// folder will be made, on the same volume.
std::wstring nearestExistingFolder(std::wstring folder) {
  for (;;) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return folder;
    const std::size_t cut = folder.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0 || cut + 1 == folder.size()) // a root, missing
      return {};
    folder.resize(cut);
    if (folder.size() == 2 && folder[1] == L':') // "C:" alone names the current folder there
      folder += L'\\';
  }
}

// The root of the volume that holds `folder`, with its backslash: the folder
// itself or one of its ancestors ("C:\\", a mounted folder). Empty when the
// system cannot tell.
std::wstring volumeRoot(const std::wstring& folder) {
  std::wstring root(folder.size() + 2, L'\0');
  if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return {};
  root.resize(wcsnlen(root.c_str(), root.size()));
  return root;
}

// The volume as the user names it: "C:" for a drive, else the folder's path.
std::wstring volumeName(std::wstring root) {
  if (root.size() > 1 && root.back() == L'\\')
    root.pop_back();
  return root;
}

std::uint64_t clusterBytesOf(const std::wstring& root) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &clusters))
    return 0;
  return std::uint64_t{sectorsPerCluster} * bytesPerSector;
}

bool checkSpace(const std::wstring& installDir, const std::vector<PackageEntry>& entries,
                std::wstring& reason) {
  std::wstring folder = nearestExistingFolder(installDir);
  if (folder.empty())
    return true; // nothing to measure; the writes will say what is wrong
  if (folder.back() != L'\\')
    folder += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    return true;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(entries.size());
  for (const PackageEntry& entry : entries)
    sizes.push_back(entry.size);
  std::wstring root = volumeRoot(folder);
  if (root.empty())
    root = folder;
  const std::uint64_t needed = spaceNeeded(sizes, clusterBytesOf(root));
  if (available.QuadPart >= needed)
    return true;
  reason = notEnoughSpaceText(volumeName(root), needed, available.QuadPart);
  return false;
}

// An existing file that the rename could not replace now, opened with every
// kind of sharing allowed, so only another program's refusal stops it: DELETE
// is what the rename needs; write access, because a program running from the
// file (an uninstaller starting) lets it be opened for DELETE, yet not be
// replaced, and refuses writers as it refuses the replacement.
bool isHeld(const std::wstring& path, std::uint32_t& error) {
  const UniqueFile file(CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid())
    return false;
  error = GetLastError();
  // Nothing there (or no folder yet) is a new file, not a held one.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

} // namespace

std::uint64_t spaceNeeded(std::span<const std::uint64_t> sizes,
                          std::uint64_t clusterBytes) noexcept {
  const std::uint64_t cluster = clusterBytes != 0 ? clusterBytes : DefaultClusterBytes;
  std::uint64_t needed = SpaceMarginBytes;
  for (const std::uint64_t size : sizes)
    needed += (size / cluster + (size % cluster != 0)) * cluster + cluster;
  return needed;
}

std::uint64_t megabytesNeeded(std::uint64_t bytes) noexcept {
  return bytes / MiB + (bytes % MiB != 0);
}

std::uint64_t megabytesAvailable(std::uint64_t bytes) noexcept {
  return bytes / MiB;
}

std::wstring notEnoughSpaceText(const std::wstring& volume, std::uint64_t needed,
                                std::uint64_t available) {
  return localizedWith(TextId::NotEnoughSpace, {volume, decimalText(megabytesNeeded(needed)),
                                                decimalText(megabytesAvailable(available))});
}

std::wstring notEnoughMemoryText(std::uint64_t needed) {
  return localizedWith(TextId::NotEnoughMemory, {decimalText(megabytesNeeded(needed))});
}

bool checkBeforeWriting(const std::wstring& installDir, const std::vector<PackageEntry>& entries,
                        std::wstring& reason, std::uint32_t& systemError) {
  if (!checkSpace(installDir, entries, reason))
    return false;
  for (const PackageEntry& entry : entries) {
    const std::wstring path = installDir + L"\\" + entry.path;
    if (std::uint32_t error = 0; isHeld(path, error)) {
      reason = std::wstring(localized(TextId::WriteFailurePrefix)) + path;
      systemError = error;
      return false;
    }
  }
  return true;
}
