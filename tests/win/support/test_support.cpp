#include "test_support.h"

#include "common/unique_handles.h"
#include "package/container.h"
#include "package/integrity.h"
#include "package/little_endian.h"
#include "package/lzms.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

std::wstring harnessPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value)
    throw std::runtime_error(std::string("the harness did not set ") + variable);
  // The check kit, run on Windows itself, hands in Windows paths.
  if (value[0] != '/')
    return _wgetenv(wide(variable).c_str());
  std::wstring path = L"Z:" + wide(value);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring inDir(const std::wstring& dir, const std::string& name) {
  std::wstring path = dir + L"\\" + wide(name);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring expectedVersion() {
  const char* value = std::getenv("KNOLVA_EXPECT_VERSION");
  if (!value || !*value)
    throw std::runtime_error("the harness did not set KNOLVA_EXPECT_VERSION");
  return wide(value);
}

Bytes readFileBytes(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!file.valid())
    throw std::runtime_error("cannot open " + utf8(path));
  LARGE_INTEGER size;
  GetFileSizeEx(file.get(), &size);
  Bytes bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size()))
    throw std::runtime_error("cannot read " + utf8(path));
  return bytes;
}

void writeFileBytes(const std::wstring& path, const Bytes& bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (!file.valid() ||
      (!bytes.empty() &&
       !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)))
    throw std::runtime_error("cannot write " + utf8(path));
}

std::uint64_t freeBytes(const std::wstring& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    throw std::runtime_error("cannot read the free space of " + utf8(folder));
  return available.QuadPart;
}

void fillVolume(const std::wstring& path, std::uint64_t left) {
  const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
  const std::uint64_t available = freeBytes(folder);
  if (available <= left)
    return;
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file.valid())
    throw std::runtime_error("cannot create " + utf8(path));
  // Written, not extended: a file system may keep the hole of an extension
  // free.
  const Bytes chunk(1 << 20, 0xF1);
  for (std::uint64_t remaining = available - left; remaining > 0;) {
    const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(remaining, chunk.size()));
    DWORD written = 0;
    if (!WriteFile(file.get(), chunk.data(), piece, &written, nullptr) || written != piece)
      throw std::runtime_error("cannot fill " + utf8(path));
    remaining -= piece;
  }
}

bool fileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void writeLink(const std::wstring& path, const std::wstring& target) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.put()))) ||
      FAILED(link.get()->SetPath(target.c_str())) ||
      FAILED(link.get()->QueryInterface(IID_PPV_ARGS(file.put()))) ||
      FAILED(file.get()->Save(path.c_str(), TRUE)))
    throw std::runtime_error("cannot write the link " + utf8(path));
}

void removeTree(const std::wstring& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

std::wstring tempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length);
}

std::wstring uniqueTempDir(const wchar_t* stem) {
  static unsigned counter = 0;
  std::wstring dir = tempFolder() + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++counter);
  removeTree(dir);
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

Bytes makeContainer(const std::vector<TestFile>& files) {
  std::vector<ContainerFile> headers;
  for (const TestFile& file : files)
    headers.push_back({file.name, file.data.size()});
  Bytes bytes = makeContainerHeader(headers);
  for (const TestFile& file : files)
    bytes.insert(bytes.end(), file.data.begin(), file.data.end());
  return bytes;
}

Bytes storedLzmsBuffer(const Bytes& raw) {
  const std::uint32_t chunk =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(raw.size(), LzmsMaxChunkSize));
  const auto header = makeLzmsBufferHeader(raw.size(), chunk);
  Bytes out(header.begin(), header.end());
  for (std::size_t pos = 0; pos < raw.size(); pos += chunk) {
    const std::uint32_t size =
        static_cast<std::uint32_t>(std::min<std::size_t>(chunk, raw.size() - pos));
    appendLe(out, size, 4);
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + size);
  }
  return out;
}

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::wstring setupWithPayload(const Bytes& payload, PayloadDigest digest) {
  const std::wstring dir = uniqueTempDir(L"setup");
  const std::wstring copy = dir + L"\\k-nolva-setup.exe";
  if (!CopyFileW(harnessPath("KNOLVA_SETUP_EXE").c_str(), copy.c_str(), FALSE))
    throw std::runtime_error("cannot copy the setup");
  const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  Sha256Digest sum{};
  if (digest == PayloadDigest::Matching && !sha256(payload, sum))
    throw std::runtime_error("cannot hash the payload");
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (!update ||
      !UpdateResourceW(update, RT_RCDATA, L"PAYLOAD", language,
                       const_cast<std::uint8_t*>(payload.data()),
                       static_cast<DWORD>(payload.size())) ||
      (digest == PayloadDigest::Matching &&
       !UpdateResourceW(update, RT_RCDATA, L"PAYLOAD_SHA256", language, sum.data(),
                        static_cast<DWORD>(sum.size()))) ||
      !EndUpdateResourceW(update, FALSE))
    throw std::runtime_error("cannot replace the payload");
  return copy;
}

std::wstring standinSetup() {
  return setupWithPayload(readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE")));
}

std::string noDesktopReason() {
  const char* why = std::getenv("KNOLVA_NO_DESKTOP");
  return why ? why : "";
}

DWORD runAndWait(const std::wstring& commandLine, DWORD timeoutMs) {
  UniqueHandle process(startProcess(commandLine));
  if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    throw std::runtime_error("timed out: " + utf8(commandLine));
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

HANDLE startProcess(const std::wstring& commandLine) {
  // Under Wine, a start that comes right after a program was killed from
  // outside (SIGKILL) has been refused once while the server was still
  // taking the dead one down: a few more tries, then the refusal stands.
  DWORD error = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0)
      Sleep(100);
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      CloseHandle(info.hThread);
      return info.hProcess;
    }
    error = GetLastError();
  }
  throw std::runtime_error("cannot start " + utf8(commandLine) + " (Windows error " +
                           std::to_string(error) + ")");
}

bool waitForFile(const std::wstring& path, HANDLE process, DWORD timeoutMs) {
  return waitUntil([&] { return fileExists(path); }, process, timeoutMs);
}

bool waitForLines(const std::wstring& path, std::size_t lines, HANDLE process, DWORD timeoutMs) {
  return waitUntil(
      [&] {
        if (!fileExists(path))
          return false;
        try {
          const std::wstring text = readTextFile(path);
          return static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n')) >= lines;
        } catch (const std::runtime_error&) { // still being created
          return false;
        }
      },
      process, timeoutMs);
}

std::wstring expectedInstallDir() {
  UniqueCoTaskMemString path;
  SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, path.put());
  return std::wstring(path.get()) + L"\\Programs\\k-nolva";
}

std::wstring readTextFile(const std::wstring& path) {
  const Bytes bytes = readFileBytes(path);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  std::size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB ? 3 : 0;
  return wide(std::string(bytes.begin() + start, bytes.end()));
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

namespace {

const wchar_t UserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t ShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::wstring readText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                   &bytes) != ERROR_SUCCESS)
    return {};
  return value;
}

void writeText(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace

RedirectedShellFolder::RedirectedShellFolder(const wchar_t* valueName, const std::wstring& path)
    : name_(valueName), userShellFolder_(readText(UserShellFolders, valueName)),
      shellFolder_(readText(ShellFolders, valueName)) {
  writeText(UserShellFolders, name_, REG_EXPAND_SZ, path);
  writeText(ShellFolders, name_, REG_SZ, path);
}

RedirectedShellFolder::~RedirectedShellFolder() {
  writeText(UserShellFolders, name_, REG_EXPAND_SZ, userShellFolder_);
  writeText(ShellFolders, name_, REG_SZ, shellFolder_);
}

namespace {

std::wstring pathBelowAPlainFile() {
  const std::wstring file = tempFolder() + L"not-a-folder";
  writeFileBytes(file, bytesOf("x"));
  return file + L"\\sub";
}

} // namespace

UnresolvableShellFolder::UnresolvableShellFolder(const wchar_t* valueName)
    : RedirectedShellFolder(valueName, pathBelowAPlainFile()) {}

bool hkcuKeyExists(const wchar_t* key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

std::function<void()> holdInAnotherProcess(const std::wstring& path, std::uint32_t milliseconds) {
  const std::wstring ready = uniqueTempDir(L"ready") + L"\\ready";
  auto holder = std::make_shared<UniqueHandle>(startProcess(
      L"\"" + harnessPath("KNOLVA_STANDIN_EXE") + L"\" --no-mutex --hold-file \"" + path +
      L"\" --ready \"" + ready + L"\" --exit-after " + std::to_wstring(milliseconds)));
  EXPECT_TRUE(waitForFile(ready, holder->get())) << utf8(path);
  return [holder] {
    TerminateProcess(holder->get(), 0);
    WaitForSingleObject(holder->get(), 10000);
  };
}
