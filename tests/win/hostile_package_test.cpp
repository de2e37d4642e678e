// Packages a hostile user builds by hand (the packer would refuse them), each
// carried by a copy of the real setup and run silently. Nothing may be written
// outside the install directory; the names and sizes the setup refuses must
// leave the disk untouched; for the names it accepts, what Wine makes of them
// is printed.
#include "common/unique_handles.h"
#include "install/install.h"
#include "package/container.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace {

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();

struct Header {
  std::string name;
  std::uint64_t size;
};

// Headers with any sizes, then `data`, then the count patched if given.
Bytes rawContainer(const std::vector<Header>& headers, const Bytes& data,
                   std::uint64_t count = Max64) {
  std::vector<ContainerFile> files;
  for (const Header& header : headers)
    files.push_back({header.name, header.size});
  Bytes bytes = makeContainerHeader(files);
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (count != Max64)
    for (int i = 0; i < 4; ++i)
      bytes[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return bytes;
}

Bytes files(const std::vector<std::string>& names) {
  std::vector<TestFile> list;
  for (const std::string& name : names)
    list.push_back({name, bytesOf("content of " + name)});
  return makeContainer(list);
}

struct Hostile {
  const char* what;
  Bytes container;
};

// Files below `dir`, relative, with their sizes.
std::string listing(const std::wstring& dir) {
  std::string out;
  std::error_code error;
  namespace fs = std::filesystem;
  for (fs::recursive_directory_iterator it(fs::path(dir), error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory())
      continue;
    std::error_code ignored;
    out += " [" + utf8(fs::relative(it->path(), fs::path(dir), ignored).wstring()) + " " +
           std::to_string(it->file_size(ignored)) + "]";
  }
  return out.empty() ? " (none)" : out;
}

// Long names cut in the middle, for the printed record.
std::string shortened(const std::string& text) {
  return text.size() <= 120 ? text : text.substr(0, 80) + "..." + text.substr(text.size() - 30);
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  UniqueCoTaskMemString path;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.put())))
    throw std::runtime_error("no known folder");
  return path.get();
}

class HostilePackage : public ::testing::Test {
protected:
  void SetUp() override { installDir_ = expectedInstallDir(); }
  void clean() {
    removeTree(installDir_);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
  }
  // Runs the setup with `container` as its package and returns the exit code.
  // Adds a failure for anything written outside the install directory, or,
  // when `installs`, outside an install's own footprint (the folder that
  // holds the install directory and the two shortcuts). `reason` gets the
  // message of the same package's install in this process when the run fails.
  DWORD run(const char* what, const Bytes& container, bool installs,
            std::wstring* reason = nullptr) {
    clean();
    const std::wstring setup = setupWithPayload(storedLzmsBuffer(container));
    const std::wstring copies = setup.substr(0, setup.rfind(L'\\'));
    std::vector<std::wstring> allowed = {installDir_ + L"\\"};
    if (installs)
      allowed.insert(allowed.end(), {installDir_.substr(0, installDir_.rfind(L'\\')),
                                     knownFolder(FOLDERID_Programs) + L"\\k-nolva.lnk",
                                     knownFolder(FOLDERID_Desktop) + L"\\k-nolva.lnk"});
    const TreeSnapshot before = snapshotTree(L"C:\\", {copies});
    const DWORD code = runAndWait(L"\"" + setup + L"\" /S", 60000);
    const std::vector<std::wstring> changes =
        treeChanges(before, snapshotTree(L"C:\\", {copies}), allowed);
    for (const std::wstring& change : changes)
      ADD_FAILURE() << what << ": written outside the install directory: " << utf8(change);
    outside_ += changes.size();
    if (reason && code != 0) {
      const InstallFromSetup run = installFromSetup(setup);
      *reason = run.installed ? L"(installed when run in process)" : run.error;
    }
    removeTree(copies);
    return code;
  }
  std::wstring installDir_;
  std::size_t outside_ = 0;
};

TEST_F(HostilePackage, RefusedNamesAndSizesWriteNothing) {
  const Bytes two = bytesOf("ab");
  Bytes nameBeyondEnd = rawContainer({{std::string(300, 'n'), 0}}, {});
  nameBeyondEnd.resize(8 + 4 + 100);
  const Hostile cases[] = {
      {"'..' as a component", files({"ok.txt", "../escaped.txt"})},
      {"'..' with backslashes", files({"ok.txt", "..\\..\\escaped.txt"})},
      {"'..' alone", files({".."})},
      {"':' drive prefix", files({"ok.txt", "C:escaped.txt"})},
      {"':' absolute drive path", files({"C:\\escaped.txt"})},
      {"':' alternate data stream", files({"ok.txt", "ok.txt:stream"})},
      {"leading '/'", files({"ok.txt", "/escaped.txt"})},
      {"size 2^64-1 then one that wraps the total to the data length",
       rawContainer({{"a", Max64}, {"b", 3}}, two)},
      {"two sizes of 2^63 (sum wraps to 0) and no data",
       rawContainer({{"a", 1ull << 63}, {"b", 1ull << 63}}, {})},
      {"size larger than the container", rawContainer({{"a", 1ull << 40}}, two)},
      {"count one larger than the headers present", rawContainer({{"a", 1}, {"b", 1}}, two, 3)},
      {"count 2^32-1", rawContainer({{"a", 1}, {"b", 1}}, two, 0xFFFFFFFF)},
      {"name running past the end", nameBeyondEnd},
  };

  int held = 0;
  for (const Hostile& c : cases) {
    const DWORD code = run(c.what, c.container, false);
    const bool ok = code == 1 && !fileExists(installDir_);
    EXPECT_TRUE(ok) << c.what << ": exit " << code << ", install directory" << listing(installDir_);
    held += ok;
  }
  clean();
  std::printf("hostile packages refused: %zu tried, %d held (exit 1, nothing written); "
              "%zu paths written outside\n",
              std::size(cases), held, outside_);
}

// What the setup accepts but Windows resolves oddly. The promises checked:
// nothing written outside an install's footprint, an exit code of 0 or 1, and
// on 0 every file there with its bytes (of entries with one name, the later
// one's). What happened is printed for the record.
TEST_F(HostilePackage, AcceptedOddNamesStayInsideTheInstallDirectory) {
  struct Odd {
    const char* what;
    std::vector<TestFile> files;
  };
  const auto file = [](std::string name) { return TestFile{name, bytesOf("content of " + name)}; };
  std::string deep;
  for (int i = 0; i < 8; ++i)
    deep += std::string(40, 'd') + "/";
  const Odd cases[] = {
      {"leading backslash", {file("\\lead.txt")}},
      {"two leading backslashes", {file("\\\\server\\share.txt")}},
      {"CON", {file("CON")}},
      {"NUL", {file("NUL")}},
      {"COM1", {file("COM1")}},
      {"aux.txt", {file("aux.txt")}},
      {"device name as a folder", {file("lpt1/inside.txt")}},
      {"name ending in a dot", {file("dot.")}},
      {"name ending in a space", {file("space ")}},
      {"folder ending in a dot", {file("dir./inside.txt")}},
      {"path of 330 characters", {file(deep + "file.txt")}},
      {"component of 200 characters", {file(std::string(200, 'c'))}},
      {"component of 255 characters", {file(std::string(255, 'c'))}},
      {"duplicate names", {{"same.txt", bytesOf("first")}, {"same.txt", bytesOf("second")}}},
      {"names differing only in case",
       {{"Case.txt", bytesOf("upper")}, {"case.TXT", bytesOf("lower")}}},
  };
  ComApartment apartment;
  int held = 0;
  for (const Odd& c : cases) {
    std::wstring reason;
    const DWORD code = run(c.what, makeContainer(c.files), true, &reason);
    bool ok = code == 0 || code == 1;
    EXPECT_TRUE(ok) << c.what << ": exit " << code;
    for (std::size_t i = 0; code == 0 && i < c.files.size(); ++i) {
      const auto sameName = [&](const TestFile& later) {
        return CompareStringOrdinal(wide(later.name).c_str(), -1, wide(c.files[i].name).c_str(), -1,
                                    TRUE) == CSTR_EQUAL;
      };
      if (std::any_of(c.files.begin() + i + 1, c.files.end(), sameName))
        continue;
      std::wstring path = installDir_ + L"\\" + wide(c.files[i].name);
      std::replace(path.begin(), path.end(), L'/', L'\\');
      const bool same = fileExists(path) && readFileBytes(path) == c.files[i].data;
      EXPECT_TRUE(same) << c.what << ": " << c.files[i].name;
      ok = ok && same;
    }
    held += ok;
    std::printf("  %-30s exit %lu%s%s, install directory%s\n", c.what,
                static_cast<unsigned long>(code), reason.empty() ? "" : ": ",
                shortened(utf8(reason)).c_str(), shortened(listing(installDir_)).c_str());
  }
  clean();
  std::printf("hostile packages accepted: %zu tried, %d held; %zu paths written outside\n",
              std::size(cases), held, outside_);
}

} // namespace
