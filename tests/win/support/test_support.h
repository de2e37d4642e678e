// Helpers for the tests that run under Wine: files, processes, packages.
#pragma once

#include "start_wait.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A path handed in by the test harness through an environment variable,
// as a Unix path, turned into its Windows form (Z:\...).
std::wstring harnessPath(const char* variable);

// The version the setup under test was built as (KNOLVA_EXPECT_VERSION, from
// the build setting KNOLVA_VERSION), e.g. L"1.4.2".
std::wstring expectedVersion();

Bytes readFileBytes(const std::wstring& path);
void writeFileBytes(const std::wstring& path, const Bytes& bytes);
bool fileExists(const std::wstring& path);
// Writes a shell link file at `path` that leads to `target`, as a user's
// own link would. COM must be initialised on this thread.
void writeLink(const std::wstring& path, const std::wstring& target);
// Free bytes for this user on the volume of `folder` (a folder that exists).
std::uint64_t freeBytes(const std::wstring& folder);
// A package name ("a/b.txt") below the folder `dir`, as a Windows path.
std::wstring inDir(const std::wstring& dir, const std::string& name);

// Writes the file `path` until its volume has about `left` bytes free (a
// little less, by what the file system keeps for the file itself).
void fillVolume(const std::wstring& path, std::uint64_t left);
void removeTree(const std::wstring& path);
std::wstring tempFolder(); // with trailing backslash
std::wstring uniqueTempDir(const wchar_t* stem);

// A "KNPK" container from (UTF-8 name, data) pairs, in the given order.
struct TestFile {
  std::string name;
  Bytes data;
};
Bytes makeContainer(const std::vector<TestFile>& files);
// A Compression API LZMS buffer whose chunks are all stored: a valid package
// resource made without a compressor.
Bytes storedLzmsBuffer(const Bytes& raw);
Bytes bytesOf(std::string_view text);

// A copy of the built setup with its PAYLOAD resource replaced by `payload`.
// Matching also replaces the digest beside it, so only what `payload` holds
// is judged; AsBuilt keeps the build's digest, as a damaged download would.
enum class PayloadDigest { Matching, AsBuilt };
std::wstring setupWithPayload(const Bytes& payload, PayloadDigest digest = PayloadDigest::Matching);
// A copy of the built setup carrying the stand-ins' package (the real-shaped
// stand-in application around KNolva.exe, and Uninstall.exe), whatever
// package the build itself carries.
std::wstring standinSetup();

// Where the check kit found no desktop to draw on (an SSH session on
// Windows, a Wine without a display), it says why in KNOLVA_NO_DESKTOP, and
// each test that draws a window skips itself with that reason. Elsewhere
// (ctest, on a virtual display) they always run.
std::string noDesktopReason();
#define SKIP_WITHOUT_DESKTOP()                                                                     \
  if (const std::string whyNoDesktop = noDesktopReason(); !whyNoDesktop.empty())                   \
  GTEST_SKIP() << "no desktop to draw on: " << whyNoDesktop

// Runs a command line and waits for it; returns the exit code.
DWORD runAndWait(const std::wstring& commandLine, DWORD timeoutMs = 120000);

// Starts a program without waiting; the handle is the process.
HANDLE startProcess(const std::wstring& commandLine);

// Another process (the stand-in) holding `path` open for reading, sharing
// read and write but not delete, as a virus scanner or a viewer might, for
// `milliseconds`; once it holds it. Returns what ends the hold (at once, or
// when the holder ends by itself).
std::function<void()> holdInAnotherProcess(const std::wstring& path, std::uint32_t milliseconds);

// Waits until `path` exists (e.g. a stand-in's ready file); false on timeout
// or, at once, when `process` (the program that should make it) has ended.
bool waitForFile(const std::wstring& path, HANDLE process = nullptr,
                 DWORD timeoutMs = StartBudgetMs);

// Waits until the text file at `path` holds `lines` whole lines (a stand-in's
// record, written in one go); false on timeout or when `process` has ended.
bool waitForLines(const std::wstring& path, std::size_t lines, HANDLE process = nullptr,
                  DWORD timeoutMs = StartBudgetMs);

// The current user's install directory as the setup computes it.
std::wstring expectedInstallDir();

// Text of a file as UTF-16 (UTF-8 or UTF-16LE with BOM).
std::wstring readTextFile(const std::wstring& path);

// Points one of the current user's shell folders (a value name under
// "User Shell Folders", e.g. "Local AppData") at `path`, and restores the
// folder when it goes.
class RedirectedShellFolder {
public:
  RedirectedShellFolder(const wchar_t* valueName, const std::wstring& path);
  ~RedirectedShellFolder();
  RedirectedShellFolder(const RedirectedShellFolder&) = delete;
  RedirectedShellFolder& operator=(const RedirectedShellFolder&) = delete;

private:
  const wchar_t* name_;
  std::wstring userShellFolder_, shellFolder_;
};

// The same, pointed at a path below a plain file, so the shell cannot
// resolve the folder.
class UnresolvableShellFolder : public RedirectedShellFolder {
public:
  explicit UnresolvableShellFolder(const wchar_t* valueName);
};

// Whether a key under HKEY_CURRENT_USER can be opened for reading.
bool hkcuKeyExists(const wchar_t* key);

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);
