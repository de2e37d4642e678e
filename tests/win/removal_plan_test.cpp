// The uninstaller's decisions as tables, in this process: which steps of the
// removal are taken when given steps fail, what is named as left, and that
// at every instant an uninstall entry leads to an uninstaller that is there;
// the exit code of the run the user started; an install Local AppData no
// longer leads to.
#include "uninstall/entry_backup.h"
#include "uninstall/removal_plan.h"
#include "uninstall/self_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using enum RemovalStep;
using Steps = std::vector<RemovalStep>;
using Pieces = std::vector<LeftPiece>;

// A removal over a model of what the last steps touch.
struct Model {
  std::set<RemovalStep> failing;
  Steps taken;
  Pieces named;
  bool entry = true, uninstaller = true, folder = true;
  std::string broken; // the first instant an entry led to nothing
};

bool attempt(RemovalStep step, void* context) {
  Model& model = *static_cast<Model*>(context);
  model.taken.push_back(step);
  const bool succeeded = !model.failing.contains(step);
  if (succeeded) {
    model.entry = step == Entry ? false : step == PutBackEntry ? true : model.entry;
    model.uninstaller = step == Uninstaller          ? false
                        : step == PutBackUninstaller ? true
                                                     : model.uninstaller;
    model.folder = model.folder && step != Folder;
  }
  if (model.entry && !model.uninstaller && model.broken.empty())
    model.broken = "after step " + std::to_string(static_cast<int>(step));
  return succeeded;
}

void name(LeftPiece piece, void* context) {
  static_cast<Model*>(context)->named.push_back(piece);
}

const Steps Prefix = {Contents, StartMenuLink, DesktopLink, Protocol};
const Steps ToEntry = {Contents,   StartMenuLink,    DesktopLink, Protocol,
                       OpenFolder, CheckUninstaller, Entry};

Steps joined(Steps first, const Steps& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct Row {
  const char* what;
  std::set<RemovalStep> failing;
  Steps taken;
  Pieces named;
  bool entryAtEnd, uninstallerAtEnd;
};

TEST(RemovalPlan, EachFailureTakesItsStepsAndNamesWhatIsLeft) {
  const Row rows[] = {
      {"nothing fails", {}, joined(ToEntry, {Uninstaller, Folder, EmptyParents}), {}, false, false},
      {"an entry of the folder is held", {Contents}, Prefix, {LeftPiece::Contents}, true, true},
      {"the Start-menu link stays",
       {StartMenuLink},
       Prefix,
       {LeftPiece::StartMenuLink},
       true,
       true},
      {"the desktop link stays", {DesktopLink}, Prefix, {LeftPiece::DesktopLink}, true, true},
      {"the protocol stays", {Protocol}, Prefix, {LeftPiece::Protocol}, true, true},
      {"a held file and a link stay: everything else still goes",
       {Contents, DesktopLink},
       Prefix,
       {LeftPiece::Contents, LeftPiece::DesktopLink},
       true,
       true},
      {"a program works in the folder",
       {OpenFolder},
       joined(Prefix, {OpenFolder}),
       {LeftPiece::InstallFolder},
       true,
       true},
      {"Uninstall.exe is a link",
       {CheckUninstaller},
       joined(Prefix, {OpenFolder, CheckUninstaller}),
       {LeftPiece::UninstallerLink},
       true,
       true},
      {"the entry cannot be deleted", {Entry}, ToEntry, {LeftPiece::Entry}, true, true},
      {"Uninstall.exe cannot be moved: the entry comes back",
       {Uninstaller},
       joined(ToEntry, {Uninstaller, PutBackEntry}),
       {LeftPiece::Uninstaller},
       true,
       true},
      {"the folder refuses after Uninstall.exe was moved: both come back",
       {Folder},
       joined(ToEntry, {Uninstaller, Folder, PutBackUninstaller, PutBackEntry}),
       {LeftPiece::InstallFolder},
       true,
       true},
      {"the folder refuses and Uninstall.exe cannot come back: no entry to lead nowhere",
       {Folder, PutBackUninstaller},
       joined(ToEntry, {Uninstaller, Folder, PutBackUninstaller}),
       {LeftPiece::InstallFolder},
       false,
       false},
      {"the folder refuses and the entry cannot come back: the user is told where to run it",
       {Folder, PutBackEntry},
       joined(ToEntry, {Uninstaller, Folder, PutBackUninstaller, PutBackEntry}),
       {LeftPiece::InstallFolder, LeftPiece::Uninstaller},
       false,
       true},
      {"Uninstall.exe cannot be moved nor its entry come back: Uninstall.exe named once",
       {Uninstaller, PutBackEntry},
       joined(ToEntry, {Uninstaller, PutBackEntry}),
       {LeftPiece::Uninstaller},
       false,
       true},
      {"an empty parent that stays is no failure",
       {EmptyParents},
       joined(ToEntry, {Uninstaller, Folder, EmptyParents}),
       {},
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Model model;
    model.failing = row.failing;
    const bool removed = carryOutRemovalPlan({attempt, name, &model});
    EXPECT_EQ(model.taken, row.taken);
    EXPECT_EQ(model.named, row.named);
    EXPECT_EQ(removed, row.named.empty());
    EXPECT_EQ(model.entry, row.entryAtEnd);
    EXPECT_EQ(model.uninstaller, row.uninstallerAtEnd);
    EXPECT_EQ(model.broken, "") << "an entry led to no uninstaller";
    // Whatever stays unnamed is invisible: no entry is left without a
    // reason given, and a finished removal leaves no folder.
    EXPECT_TRUE(removed ? !model.folder && !model.entry : !row.named.empty());
  }
}

// Every step's verdict on its own, including the last ones: nothing follows
// Done, and a step that succeeds names nothing.
TEST(RemovalPlan, ASucceededStepNamesNothingAndDoneIsTheEnd) {
  for (int i = 0; i <= static_cast<int>(Done); ++i) {
    const auto step = static_cast<RemovalStep>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(afterRemovalStep(step, true, false).named, LeftPiece::Nothing);
    if (step != Done) {
      EXPECT_GT(static_cast<int>(afterRemovalStep(step, true, false).next), i)
          << "a step that succeeds only moves forward";
    }
  }
  EXPECT_EQ(afterRemovalStep(Done, false, true).next, Done);
  // What is left before the folder's turn keeps the folder, Uninstall.exe
  // and the entry for a second run.
  EXPECT_EQ(afterRemovalStep(Protocol, true, true).next, Done);
  EXPECT_EQ(afterRemovalStep(Protocol, true, false).next, OpenFolder);
}

// The run the user started passes on its copy's success only when nothing
// is left: a copy killed from outside may end with any code, 0 included.
TEST(RemovalPlan, TheFirstRunTrustsItsCopyOnlyWhenNothingIsLeft) {
  const struct {
    std::uint32_t copyCode;
    bool anythingInstalled;
    std::uint32_t expected;
  } rows[] = {
      {0, false, 0}, {0, true, 1},           {1, false, 1},  {1, true, 1},  {2, true, 2},
      {2, false, 2}, {0xC000013A, false, 1}, {137, true, 1}, {3, false, 1}, {0xFFFFFFFF, true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.copyCode) + (row.anythingInstalled ? ", something left" : ""));
    EXPECT_EQ(firstRunExitCode(row.copyCode, row.anythingInstalled), row.expected);
  }
}

// Whether an install is somewhere Local AppData no longer leads to, from the
// folder the known folder gives, the folder the entry names, and which of
// them are there.
TEST(RemovalPlan, AnInstallElsewhereIsOnlyOneTheKnownFolderDoesNotHold) {
  const std::wstring known = L"C:\\users\\u\\AppData\\Local\\Programs\\k-nolva";
  const std::wstring moved = L"D:\\profiles\\u\\AppData\\Local\\Programs\\k-nolva";
  const struct {
    const char* what;
    bool knownThere;
    std::wstring entry;
    bool entryThere;
    bool elsewhere;
  } rows[] = {
      {"the entry names the moved folder, which holds the install", false, moved, true, true},
      {"the moved folder is gone too: nothing of ours is left there", false, moved, false, false},
      {"the known folder holds an install: it is the one removed", true, moved, true, false},
      {"the entry names the known folder", false, known, true, false},
      {"the same folder in other case, with a trailing backslash", false,
       L"c:\\USERS\\u\\appdata\\local\\programs\\K-NOLVA\\", true, false},
      {"no InstallLocation", false, L"", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(isInstalledElsewhere(known, row.knownThere, row.entry, row.entryThere),
              row.elsewhere);
  }
}

} // namespace
