// The setup killed (SIGKILL from outside Wine, by killed_install.sh) at
// several points while it writes an update: every file of the installed
// version is still byte-identical (the new files are only ".new" siblings
// until every one is written), and a second run installs every file
// byte-identical to the package, leaving no ".new", no old file aside and no
// name of ours in the temp folder.
#include "common/unique_handles.h"
#include "install_promises.h"
#include "test_support.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

std::wstring fileName(std::size_t i) {
  wchar_t name[32];
  swprintf(name, 32, L"part%02zu\\file%04zu.bin", i / 100, i);
  return name;
}

Bytes newContent(std::size_t i) {
  Bytes data(24 * 1024 + i);
  for (std::size_t at = 0; at < data.size(); ++at)
    data[at] = static_cast<std::uint8_t>((at * 31 + i * 17) ^ (at >> 8));
  return data;
}

Bytes oldContent(std::size_t i) {
  return bytesOf("old version of file " + std::to_string(i));
}

std::uint64_t sizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return 0;
  return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The names in the temp folder that match `pattern`.
std::vector<std::wstring> namesInTemp(const std::wstring& pattern) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const UniqueFind search(FindFirstFileW((std::wstring(temp, length) + pattern).c_str(), &found));
  if (search.valid())
    do
      names.push_back(found.cFileName);
    while (FindNextFileW(search.get(), &found));
  return names;
}

TEST(KilledInstall, AnUpdateKilledWhileWritingLeavesTheInstalledVersionWhole) {
  if (!std::getenv("KNOLVA_KILL_REQUESTS"))
    GTEST_SKIP() << "needs killed_install.sh, which sends the signal";
  const std::wstring requests = harnessPath("KNOLVA_KILL_REQUESTS");
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  forgetEveryInstall();

  // Many files, so that the writing lasts long enough to be interrupted.
  constexpr std::size_t Count = 1500;
  std::vector<TestFile> files;
  for (std::size_t i = 0; i < Count; ++i) {
    std::wstring name = fileName(i);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    files.push_back({utf8(name), newContent(i)});
  }
  const std::wstring setup = setupWithPayload(storedLzmsBuffer(makeContainer(files)));
  const std::wstring installDir = expectedInstallDir();

  // The kill is asked for once this file's ".new" is written whole, all of
  // them before the last files' turn: the switch, the only moment a kill
  // could cut, is a fraction of a second after the last.
  const std::size_t killPoints[] = {0, Count / 4, Count / 2, 3 * Count / 4, Count - 400};
  int tried = 0, landed = 0, held = 0;
  for (const std::size_t point : killPoints) {
    SCOPED_TRACE("kill after file " + std::to_string(point));
    forgetEveryInstall();
    for (std::size_t i = 0; i < Count; i += 2) { // an older install of every other file
      const std::wstring path = installDir + L"\\" + fileName(i);
      SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
      writeFileBytes(path, oldContent(i));
    }
    UniqueHandle process(startProcess(L"\"" + setup + L"\" /S"));
    const std::wstring watched = installDir + L"\\" + fileName(point) + L".new";
    const std::uint64_t newSize = files[point].data.size();
    while (sizeOf(watched) != newSize && WaitForSingleObject(process.get(), 1) == WAIT_TIMEOUT) {
    }
    ++tried;
    writeFileBytes(requests + L"\\kill-" + std::to_wstring(tried), {});
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);

    // The installed version exactly: the even files old, the odd ones absent.
    std::size_t asNew = 0, asOld = 0, absent = 0, torn = 0, leftoverNew = 0;
    for (std::size_t i = 0; i < Count; ++i) {
      const std::wstring path = installDir + L"\\" + fileName(i);
      leftoverNew += fileExists(path + L".new");
      if (!fileExists(path)) {
        absent += i % 2 == 1;
        torn += i % 2 == 0;
        continue;
      }
      const Bytes data = readFileBytes(path);
      if (data == files[i].data)
        ++asNew;
      else if (i % 2 == 0 && data == oldContent(i))
        ++asOld;
      else
        ++torn;
    }
    const bool midWrite = leftoverNew > 0 && leftoverNew < Count;
    landed += midWrite;
    EXPECT_EQ(asNew, 0u) << "new files in place before every file was written";
    EXPECT_EQ(asOld + absent, Count) << "the installed version changed";
    EXPECT_EQ(torn, 0u) << "files neither old nor new";
    EXPECT_FALSE(productRegistered()) << "registered before every file was written";

    // The second run repairs everything.
    EXPECT_EQ(runAndWait(L"\"" + setup + L"\" /S"), 0u);
    std::size_t identical = 0;
    for (std::size_t i = 0; i < Count; ++i) {
      const std::wstring path = installDir + L"\\" + fileName(i);
      identical +=
          fileExists(path) && readFileBytes(path) == files[i].data && !fileExists(path + L".new");
    }
    EXPECT_EQ(identical, Count);
    EXPECT_FALSE(fileExists(installDir + L"\\.k-nolva-replaced")) << "old files left aside";
    EXPECT_TRUE(namesInTemp(L"k-nolva-check-*").empty()) << "a name of ours in the temp folder";
    held += asNew == 0 && asOld + absent == Count && identical == Count;
    std::cout << "[ kill    ] after file " << point << ": " << asNew << " new, " << asOld
              << " old, " << absent << " absent, " << torn << " torn, " << leftoverNew
              << " \".new\" left; second run: " << identical << " of " << Count
              << " byte-identical\n";
  }
  writeFileBytes(requests + L"\\done", {});
  EXPECT_GE(landed, 3) << "too few kills landed while files were being written";
  std::cout << "[ figure ] killed installs: " << tried << " cases tried, " << landed
            << " killed mid-write, " << held << " held\n";
  forgetEveryInstall();
}

} // namespace
