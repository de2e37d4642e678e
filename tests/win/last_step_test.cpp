// The real uninstaller where its promise is hardest to keep, in the
// life-cycle tests' populated prefix: a temp folder it cannot use, killed at
// each step of its removal, its folder refusing at the last moment, and an
// install that Local AppData no longer leads to. Each run either ends with
// the user as before the install, or leaves an entry that finishes the job,
// or leaves nothing the user sees; the run the user started never reports a
// success while anything is left.
#include "lifecycle_fixture.h"
#include "uninstall/removal_plan.h"

#include <cstdlib>
#include <optional>

namespace {

// The names of the uninstaller's copies of itself.
const wchar_t CopyPattern[] = L"k-nolva-uninstall-*.exe";

// Environment variables set for the programs this test starts, and taken
// back afterwards.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    for (const auto& [name, value] : values) {
      wchar_t old[4096];
      const DWORD length = GetEnvironmentVariableW(name, old, 4096);
      saved_.push_back({name, length > 0 && length < 4096
                                  ? std::optional<std::wstring>(std::wstring(old, length))
                                  : std::nullopt});
      SetEnvironmentVariableW(name, value.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_)
      SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

std::vector<std::wstring> namesIn(const std::wstring& folder, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry));
  if (!search.valid())
    return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(name);
  } while (FindNextFileW(search.get(), &entry));
  return names;
}

class UninstallTemp : public Lifecycle {
protected:
  std::wstring localAppData() { return knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs); }
};

// With the temp folder missing, read-only, or on another drive than the
// install, the installed Uninstall.exe (which cannot be deleted while it
// waits for its copy) still goes: moved beside the install, hidden, where
// the next setup run deletes it.
TEST_F(UninstallTemp, AnUnusableTempFolderStillEndsWithEverythingRemoved) {
  const struct {
    const char* temp;
    const char* variable; // from uninstall_temp.sh; none: made here
  } rows[] = {{"missing", nullptr},
              {"read-only", "KNOLVA_READONLY_TEMP"},
              {"on another drive", "KNOLVA_OTHER_DRIVE_TEMP"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.temp);
    if (row.variable && !std::getenv(row.variable)) {
      ADD_FAILURE() << "needs uninstall_temp.sh, which sets " << row.variable;
      continue;
    }
    const std::wstring temp = !row.variable ? work_ + L"\\no-such-folder"
                              : std::string(row.variable) == "KNOLVA_READONLY_TEMP"
                                  ? harnessPath(row.variable)
                                  : wide(std::getenv(row.variable));
    install();
    {
      const ScopedEnvironment environment{{L"TMP", temp}, {L"TEMP", temp}};
      EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    }
    EXPECT_EQ(changedSinceStart(), "");
    for (const std::wstring& name : namesIn(temp, L"*")) // as in a temp folder that works
      EXPECT_TRUE(isTempCopy(name)) << utf8(name);
    // The installed file, held by the run that waited for its copy, went
    // beside the install.
    EXPECT_FALSE(namesIn(localAppData(), CopyPattern).empty());
    for (const std::wstring& name : namesIn(localAppData(), CopyPattern))
      EXPECT_TRUE(GetFileAttributesW((localAppData() + L"\\" + name).c_str()) &
                  FILE_ATTRIBUTE_HIDDEN)
          << utf8(name);
    // The next setup run takes the leftover away.
    install();
    EXPECT_EQ(namesIn(localAppData(), CopyPattern), std::vector<std::wstring>());
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_EQ(changedSinceStart(), "");
  }
}

class UninstallLastStep : public Lifecycle {
protected:
  // The entry's values, as comparable lines.
  static Snapshot entryOf(const Snapshot& state) {
    Snapshot entry;
    for (const auto& [what, value] : state)
      if (what.find(UninstallKey) != std::wstring::npos)
        entry[what] = value;
    return entry;
  }

  // What the user would see of k-nolva: empty when nothing.
  std::string visible() {
    std::string seen;
    if (hkcuKeyExists(UninstallKey))
      seen += "the entry in the list of programs\n";
    if (hkcuKeyExists(ProtocolKey))
      seen += "the knolva protocol\n";
    if (fileExists(startMenuLink_))
      seen += "the Start-menu link\n";
    if (fileExists(desktopLink_))
      seen += "the desktop link\n";
    if (fileExists(exe_))
      seen += "KNolva.exe\n";
    return seen;
  }
};

// Killed before each step of its removal, then the entry's own command is
// run when there is an entry: every row ends as before the install, or with
// nothing the user sees, which the next install and removal take away. The
// folder refusing at the last moment (a file written into it after its
// contents went) puts Uninstall.exe and the entry back.
TEST_F(UninstallLastStep, KilledAtEachStepTheEntryFinishesOrNothingIsSeen) {
  constexpr RemovalStep NoKill = RemovalStep::Done; // never reached before the end
  const struct {
    RemovalStep killAt;
    bool fileWrittenLate;
  } rows[] = {
      {RemovalStep::Contents, false},
      {RemovalStep::StartMenuLink, false},
      {RemovalStep::DesktopLink, false},
      {RemovalStep::Protocol, false},
      {RemovalStep::OpenFolder, false},
      {RemovalStep::CheckUninstaller, false},
      {RemovalStep::Entry, false},
      {RemovalStep::Uninstaller, false},
      {RemovalStep::Folder, false},
      {RemovalStep::EmptyParents, false},
      {RemovalStep::PutBackUninstaller, true},
      {RemovalStep::PutBackEntry, true},
      {NoKill, true},
  };
  const std::wstring stops = harnessPath("KNOLVA_UNINSTALLER_STOPS_EXE");
  const std::wstring late = installDir_ + L"\\written-late.txt";
  for (const auto& row : rows) {
    SCOPED_TRACE(
        "killed before step " + std::to_string(static_cast<int>(row.killAt)) +
        (row.fileWrittenLate ? ", a file written into the folder at the last moment" : ""));
    install();
    ASSERT_TRUE(CopyFileW(stops.c_str(), uninstaller_.c_str(), FALSE));
    const Snapshot installed = snapshot();
    DWORD code = 99;
    {
      const ScopedEnvironment environment{
          {L"KNOLVA_KILL_AT_STEP", std::to_wstring(static_cast<int>(row.killAt))},
          {L"KNOLVA_FILE_BEFORE_FOLDER", row.fileWrittenLate ? late : L""}};
      code = runAndWait(quietUninstallString());
    }
    const bool anythingLeft = !visible().empty() || fileExists(installDir_);
    EXPECT_EQ(code, anythingLeft ? 1u : 0u);
    if (row.killAt == NoKill) { // the folder refused: everything for a second run is back
      EXPECT_TRUE(fileExists(late));
      EXPECT_TRUE(fileExists(uninstaller_) && readFileBytes(uninstaller_) == readFileBytes(stops))
          << "Uninstall.exe put back as it was";
      EXPECT_EQ(linkTarget(startMenuLink_), L"");
      EXPECT_EQ(entryOf(snapshot()), entryOf(installed));
    }
    DeleteFileW(late.c_str()); // the program that wrote it is gone
    if (hkcuKeyExists(UninstallKey)) {
      EXPECT_EQ(runAndWait(quietUninstallString()), 0u) << "the entry's own command finishes";
    } else {
      EXPECT_EQ(visible(), "");
      for (const std::wstring& name : namesIn(installDir_, L"*"))
        EXPECT_EQ(name, L"Uninstall.exe") << "only the uninstaller may stay unseen";
      install();
      EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    }
    EXPECT_EQ(changedSinceStart(), "");
  }
}

class UninstallElsewhere : public Lifecycle {};

// Local AppData moved after the install: the install folder is no longer
// where the known folder leads, and the entry names where it is. Nothing
// can prove which files there are ours, so nothing at all is removed, no
// run reports success, and the user is told where k-nolva is. With Local
// AppData back, the entry finishes the job.
TEST_F(UninstallElsewhere, NothingGoesAndTheFolderIsNamed) {
  install();
  const std::wstring moved = work_ + L"\\moved-local-appdata";
  ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr));
  {
    const RedirectedShellFolder localAppData(L"Local AppData", moved);
    const Snapshot installed = snapshot();
    EXPECT_EQ(runAndWait(quietUninstallString()), 1u);
    EXPECT_EQ(differences(installed, snapshot()), "");

    HWND dialog = start(inQuotes(uninstaller_));
    ASSERT_NE(dialog, nullptr);
    clickButton(dialog, RemoveButton);
    EXPECT_TRUE(waitForInstruction(dialog, words().failure));
    EXPECT_EQ(readPage(dialog).content, std::wstring(say(said::InstalledElsewhere)) + installDir_);
    clickButton(dialog, IDCLOSE);
    EXPECT_EQ(exitCode(), 1u);
    EXPECT_EQ(differences(installed, snapshot()), "");
  }
  EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
  EXPECT_EQ(changedSinceStart(), "");
}

} // namespace
