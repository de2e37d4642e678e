// The uninstaller's removal order as a table, in this process: which steps
// are taken when given steps fail, what is named as left, and that at every
// instant an uninstall entry leads to an uninstaller that is there.
#include "uninstall/removal_plan.h"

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

} // namespace
