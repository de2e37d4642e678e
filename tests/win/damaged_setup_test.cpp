// Copies of the built setup damaged as a download can be: bits flipped over
// the package's header, chunk sizes and data, ranges zeroed, the package cut
// short. Every one must be refused as damaged, within a bounded time, with
// nothing written.
#include "common/localized_text.h"
#include "expected_words.h"
#include "install/install.h"
#include "package/integrity.h"
#include "package/little_endian.h"
#include "package/lzms.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";

std::wstring damagedPackageText() {
  return say(said::DamagedPackage);
}

struct Damage {
  std::string what;
  // Writes the damaged copy (a full setup executable) into `path`.
  std::function<void(const std::wstring& path)> make;
};

std::size_t findOrThrow(const Bytes& haystack, const Bytes& needle, const char* what) {
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (at == haystack.end())
    throw std::runtime_error(std::string("cannot find ") + what + " in the built setup");
  return static_cast<std::size_t>(at - haystack.begin());
}

// Moves a setup made by setupWithPayload to `path`, leaving no folder behind.
void moveSetup(const std::wstring& made, const std::wstring& path) {
  if (!CopyFileW(made.c_str(), path.c_str(), FALSE))
    throw std::runtime_error("cannot copy the damaged setup");
  removeTree(made.substr(0, made.rfind(L'\\')));
}

// Offsets (within the package) of every chunk's compressed-size field.
std::vector<std::size_t> chunkSizeFields(const Bytes& payload) {
  std::vector<std::size_t> fields;
  for (std::size_t pos = LzmsBufferHeaderSize; pos + 4 <= payload.size();) {
    fields.push_back(pos);
    pos += 4 + static_cast<std::size_t>(readLe(payload.data() + pos, 4));
  }
  return fields;
}

std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zx", value);
  return text;
}

// The table of damaged copies, spread over the package as stored in the file.
std::vector<Damage> damages() {
  // The real setup carrying a known package, whatever the build's own holds:
  // the smallest real one, so the table stays a few hundred runs long.
  const Bytes payload = readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE"));
  const Bytes exe = readFileBytes(setupWithPayload(payload));
  const std::size_t base = findOrThrow(exe, payload, "the package");
  Sha256Digest digest{};
  if (!sha256(payload, digest))
    throw std::runtime_error("cannot hash the package");
  const std::size_t digestAt = findOrThrow(exe, Bytes(digest.begin(), digest.end()), "its digest");

  std::vector<Damage> table;
  const auto flip = [&](const std::string& where, std::size_t offset, int bit) {
    table.push_back({where + " +" + hex(offset - base) + " bit " + std::to_string(bit),
                     [exe, offset, bit](const std::wstring& path) {
                       Bytes copy = exe;
                       copy[offset] ^= static_cast<std::uint8_t>(1u << bit);
                       writeFileBytes(path, copy);
                     }});
  };
  const auto zero = [&](std::size_t offset, std::size_t length) {
    length = std::min(length, payload.size() - offset);
    table.push_back({"zeroed +" + hex(offset) + " length " + std::to_string(length),
                     [exe, base, offset, length](const std::wstring& path) {
                       Bytes copy = exe;
                       std::fill_n(copy.begin() + base + offset, length, 0);
                       writeFileBytes(path, copy);
                     }});
  };
  const auto cut = [&](std::size_t length) {
    table.push_back({"package cut to " + std::to_string(length) + " bytes",
                     [payload, length](const std::wstring& path) {
                       const Bytes shorter(payload.begin(), payload.begin() + length);
                       moveSetup(setupWithPayload(shorter, PayloadDigest::AsBuilt), path);
                     }});
  };

  for (std::size_t i = 0; i < LzmsBufferHeaderSize; ++i)
    flip("header", base + i, static_cast<int>(i % 8));
  const std::vector<std::size_t> fields = chunkSizeFields(payload);
  for (std::size_t field : fields)
    for (std::size_t i = 0; i < 4; ++i)
      for (int bit : {0, 7})
        flip("chunk size", base + field + i, bit);
  constexpr std::size_t DataFlips = 64;
  const std::size_t dataStart = LzmsBufferHeaderSize + 4;
  for (std::size_t k = 0; k < DataFlips; ++k)
    flip("data", base + dataStart + k * (payload.size() - 1 - dataStart) / (DataFlips - 1),
         static_cast<int>(k % 8));
  for (std::size_t i = 0; i < digest.size(); i += 11)
    flip("digest", digestAt + i, static_cast<int>(i % 8));

  zero(0, LzmsBufferHeaderSize);
  zero(fields.front(), 4);
  for (std::size_t part = 1; part <= 4; ++part)
    zero(part * payload.size() / 5, 16);
  zero(payload.size() / 3, 4096);
  zero(payload.size() - 64, 64);

  for (std::size_t length : {payload.size() - 1, payload.size() - 2, payload.size() - 100,
                             payload.size() / 2, dataStart, LzmsBufferHeaderSize, std::size_t{1}})
    cut(length);

  // A whole package that decodes and parses, but not the one the build signed off.
  table.push_back(
      {"another valid package", [](const std::wstring& path) {
         const Bytes other = storedLzmsBuffer(makeContainer({{"KNolva.exe", bytesOf("not ours")}}));
         moveSetup(setupWithPayload(other, PayloadDigest::AsBuilt), path);
       }});
  return table;
}

class DamagedSetup : public ::testing::Test {
protected:
  void SetUp() override {
    installDir_ = expectedInstallDir();
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
    work_ = uniqueTempDir(L"damaged");
  }
  void TearDown() override { removeTree(work_); }

  bool wroteAnything() const {
    HKEY key = nullptr;
    const bool registered =
        RegOpenKeyExW(HKEY_CURRENT_USER, UninstallKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key)
      RegCloseKey(key);
    return fileExists(installDir_) || registered;
  }

  std::wstring installDir_, work_;
};

// Each copy's package read in this process, so the message can be seen.
TEST_F(DamagedSetup, EveryCopyIsRefusedWithTheDamagedMessage) {
  const std::vector<Damage> table = damages();
  const std::wstring expected = damagedPackageText();
  int held = 0;
  for (const Damage& damage : table) {
    const std::wstring path = work_ + L"\\damaged.exe";
    damage.make(path);
    const InstallFromSetup run = installFromSetup(path);
    ASSERT_TRUE(run.loaded) << damage.what;
    const bool ok = !run.installed && run.error == expected && !wroteAnything();
    EXPECT_TRUE(ok) << damage.what << ": installed " << run.installed << ", message '"
                    << utf8(run.error) << "'";
    held += ok;
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
  }
  std::printf("damaged setups, in process: %zu tried, %d refused with the damaged message\n",
              table.size(), held);
}

// Each copy run as the real executable, silently: exit 1 within the bound, no
// crash, and nothing written anywhere in the prefix.
TEST_F(DamagedSetup, EveryCopyRunSilentlyExitsOneAndWritesNothing) {
  const std::vector<Damage> table = damages();
  const TreeSnapshot before = snapshotTree(L"C:\\", {work_});
  int held = 0;
  for (const Damage& damage : table) {
    const std::wstring path = work_ + L"\\damaged.exe";
    damage.make(path);
    DWORD code = 0;
    try {
      code = runAndWait(L"\"" + path + L"\" /S", 60000);
    } catch (const std::runtime_error& timedOut) {
      ADD_FAILURE() << damage.what << ": " << timedOut.what();
      continue;
    }
    const bool ok = code == 1 && !wroteAnything();
    EXPECT_TRUE(ok) << damage.what << ": exit code " << code;
    held += ok;
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
  }
  const std::vector<std::wstring> changes =
      treeChanges(before, snapshotTree(L"C:\\", {work_}), {installDir_ + L"\\"});
  for (const std::wstring& change : changes)
    ADD_FAILURE() << "written outside the install directory: " << utf8(change);
  std::printf("damaged setups, run silently: %zu tried, %d exited 1 with nothing written; "
              "%zu paths changed in the prefix\n",
              table.size(), held, changes.size());
}

} // namespace
