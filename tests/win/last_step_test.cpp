// The real uninstaller where its promise is hardest to keep, in the
// life-cycle tests' populated prefix: a temp folder it cannot use, killed at
// each step of its removal, its folder refusing at the last moment, and an
// install that Local AppData no longer leads to. Each run either ends with
// the user as before the install, or leaves an entry that finishes the job,
// or leaves nothing the user sees; the run the user started never reports a
// success while anything is left.
#include "kill_plan.h"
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

// A moved Uninstall.exe goes once the run the user started has ended: true
// when `folder` holds no copy, or none any more within half a minute.
bool noCopiesLeftIn(const std::wstring& folder) {
  for (int waited = 0; waited < 30000; waited += 100) {
    if (namesIn(folder, CopyPattern).empty())
      return true;
    Sleep(100);
  }
  return false;
}

class UninstallTemp : public Lifecycle {
protected:
  std::wstring localAppData() { return knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs); }
};

// With the temp folder missing, read-only, or on another drive than the
// install, the installed Uninstall.exe (which cannot be deleted while it
// waits for its copy) still goes: moved beside the install, hidden. From
// there the copy's reaper deletes it once that run has ended, or, when the
// copy itself had to run from there, the next setup run.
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
    if (row.variable && std::string(row.variable) == "KNOLVA_OTHER_DRIVE_TEMP") {
      // The installed file, held by the run that waited for its copy, went
      // beside the install, and goes once that run has ended: the copy runs
      // from the temp folder, where a file may stay.
      EXPECT_TRUE(noCopiesLeftIn(localAppData()));
    } else {
      // Both the copy and the installed file are beside the install: one of
      // them stays, hidden, for the next setup run.
      EXPECT_FALSE(namesIn(localAppData(), CopyPattern).empty());
      for (const std::wstring& name : namesIn(localAppData(), CopyPattern))
        EXPECT_TRUE(GetFileAttributesW((localAppData() + L"\\" + name).c_str()) &
                    FILE_ATTRIBUTE_HIDDEN)
            << utf8(name);
    }
    // The next setup run takes the leftover away.
    install();
    EXPECT_EQ(namesIn(localAppData(), CopyPattern), std::vector<std::wstring>());
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_EQ(changedSinceStart(), "");
  }
}

// "Programs" leading to another file system: a volume mounted there (by
// programs_elsewhere.sh), or a link the user made to a folder elsewhere.
// Install, update and uninstall all finish as with a plain folder, the
// installed Uninstall.exe that cannot be moved onto the temp folder's drive
// goes too, and nothing else there is touched; the mount or the link stays.
// The k-nolva folder itself as a link is refused by both programs.
class ProgramsElsewhere : public Lifecycle {
protected:
  // Everything below `folder`, the mount's and the link's contents included.
  static Snapshot contentsOf(const std::wstring& folder) {
    Snapshot contents;
    addFiles(folder, contents);
    return contents;
  }

  void installUpdateAndUninstall(const std::wstring& programs) {
    const Snapshot before = snapshot(), programsBefore = contentsOf(programs);
    install();
    EXPECT_EQ(wrongInInstall(), "");
    install(); // an update over it
    EXPECT_EQ(wrongInInstall(), "");
    EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
    EXPECT_TRUE(noCopiesLeftIn(programs));
    EXPECT_TRUE(noCopiesLeftIn(knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs)));
    EXPECT_TRUE(isLink(programs)) << "the mount or the link stays";
    EXPECT_EQ(differences(programsBefore, contentsOf(programs)), "");
    EXPECT_EQ(differences(before, snapshot()), "");
  }

  // The k-nolva folder a link to `target`: the setup installs nothing through
  // it, the uninstaller removes nothing, and both say so.
  void linkedInstallFolderIsRefused(const std::wstring& target) {
    const std::wstring linked = expectedInstallDir();
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    writeFileBytes(target + L"\\mine.txt", bytesOf("the user's"));
    makeUnixSymlink(target, linked);
    const Snapshot targetBefore = contentsOf(target);
    EXPECT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 1u);
    EXPECT_EQ(runAndWait(inQuotes(built_) + L" /S"), 1u);
    EXPECT_EQ(differences(targetBefore, contentsOf(target)), "");
    EXPECT_EQ(changedSinceStart(), "");
    removeUnixSymlink(linked);
  }
};

TEST_F(ProgramsElsewhere, AMountedVolumeOrALinkIsAPlaceToInstallAndRemove) {
  const std::wstring programs = installDir_.substr(0, installDir_.rfind(L'\\'));
  {
    SCOPED_TRACE("a volume mounted at Programs");
    if (!std::getenv("KNOLVA_PROGRAMS_MOUNTED")) {
      ADD_FAILURE() << "needs programs_elsewhere.sh, which mounts a volume at Programs";
      return;
    }
    ASSERT_TRUE(isLink(programs)) << "Wine shows a mount point as a reparse point";
    installUpdateAndUninstall(programs);
    linkedInstallFolderIsRefused(work_ + L"\\linked-target");
  }
  {
    SCOPED_TRACE("Programs a link to a folder on another volume");
    const std::wstring local = work_ + L"\\local-appdata";
    ASSERT_TRUE(CreateDirectoryW(local.c_str(), nullptr));
    const RedirectedShellFolder localAppData(L"Local AppData", local);
    const std::wstring elsewhere = harnessPath("KNOLVA_PROGRAMS_ELSEWHERE");
    ASSERT_TRUE(CreateDirectoryW((elsewhere + L"\\Other App").c_str(), nullptr));
    writeFileBytes(elsewhere + L"\\Other App\\other.exe", bytesOf("another program"));
    const std::wstring linked = local + L"\\Programs";
    makeUnixSymlink(elsewhere, linked);
    installDir_ = expectedInstallDir();
    exe_ = installDir_ + L"\\KNolva.exe";
    uninstaller_ = installDir_ + L"\\Uninstall.exe";
    ASSERT_EQ(installDir_, linked + L"\\k-nolva");
    installUpdateAndUninstall(linked);
    removeUnixSymlink(linked);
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
  const KillPlan plan = killPlan();
  for (const RemovalStep step : plan.unreached)
    ADD_FAILURE() << "removal step " << static_cast<int>(step)
                  << " is taken neither by a whole removal nor when the folder refuses: "
                     "make a way to reach it here";
  const std::wstring stops = harnessPath("KNOLVA_UNINSTALLER_STOPS_EXE");
  const std::wstring late = installDir_ + L"\\written-late.txt";
  for (const KillRow& row : plan.rows) {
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
    if (row.killAt ==
        RemovalStep::Done) { // not killed; the folder refused: everything for a second run is back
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
// run reports success, and the user is told where k-nolva is: the question
// names that folder, and the failure page says under a headline that nothing
// was removed how to go on (the entry's command is the Uninstall.exe in that
// folder, so it must stay). With Local AppData back, the entry finishes the
// job.
TEST_F(UninstallElsewhere, NothingGoesAndTheFolderIsNamed) {
  install();
  const std::wstring moved = work_ + L"\\moved-local-appdata";
  ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr));
  {
    const RedirectedShellFolder localAppData(L"Local AppData", moved);
    const Snapshot installed = snapshot();
    EXPECT_EQ(runAndWait(quietUninstallString()), 1u);
    EXPECT_EQ(differences(installed, snapshot()), "");

    SKIP_WITHOUT_DESKTOP();
    HWND dialog = startConfirmed(); // the question names the installed folder
    ASSERT_NE(dialog, nullptr);
    clickButton(dialog, RemoveButton);
    EXPECT_TRUE(waitForInstruction(dialog, say(said::NotRemoved)));
    EXPECT_EQ(readPage(dialog).content, std::wstring(say(said::InstalledElsewhere)) + installDir_);
    clickButton(dialog, IDCLOSE);
    EXPECT_EQ(exitCode(), 1u);
    EXPECT_EQ(differences(installed, snapshot()), "");
    EXPECT_TRUE(fileExists(uninstaller_)) << "the entry's command still leads somewhere";
  }
  EXPECT_EQ(runAndWait(quietUninstallString()), 0u);
  EXPECT_EQ(changedSinceStart(), "");
}

} // namespace
