// The removal order as tables, natively: which steps are taken when given
// steps fail, what is named as left, and, over every combination of failing
// steps, the promises the order keeps at every instant and at its end.
#include "uninstall/removal_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using enum RemovalStep;
using Steps = std::vector<RemovalStep>;
using Pieces = std::vector<LeftPiece>;

constexpr const char* StepNames[] = {
    "Contents",   "StartMenuLink",      "DesktopLink",  "Protocol",
    "OpenFolder", "CheckUninstaller",   "Entry",        "Uninstaller",
    "Folder",     "PutBackUninstaller", "PutBackEntry", "EmptyParents",
};
static_assert(std::size(StepNames) == RemovalStepCount);

constexpr const char* PieceNames[] = {
    "Nothing",       "Contents",    "StartMenuLink",   "DesktopLink", "Protocol",
    "InstallFolder", "Uninstaller", "UninstallerLink", "Entry",
};
static_assert(std::size(PieceNames) == LeftPieceCount);

std::string nameOf(RemovalStep step) {
  return step == Done ? "Done" : StepNames[static_cast<std::size_t>(step)];
}

} // namespace

// Steps and pieces by name in a failure's message.
void PrintTo(RemovalStep step, std::ostream* out) {
  *out << nameOf(step);
}
void PrintTo(LeftPiece piece, std::ostream* out) {
  *out << PieceNames[static_cast<std::size_t>(piece)];
}

namespace {

// What the steps touch, as it is on the machine. The empty parents are not
// modelled: they go only when nothing else is in them.
struct Machine {
  bool contents = true, startMenuLink = true, desktopLink = true, protocol = true;
  bool entry = true;
  // Uninstall.exe in the install folder (a link when CheckUninstaller fails).
  bool uninstaller = true;
  bool folder = true;
};

// What a step that succeeds does to the machine; false when the machine
// refuses it: a folder with anything still in it cannot be deleted.
bool take(Machine& machine, RemovalStep step) {
  switch (step) {
  case Contents:
    machine.contents = false;
    break;
  case StartMenuLink:
    machine.startMenuLink = false;
    break;
  case DesktopLink:
    machine.desktopLink = false;
    break;
  case Protocol:
    machine.protocol = false;
    break;
  case Entry:
    machine.entry = false;
    break;
  case Uninstaller:
    machine.uninstaller = false;
    break;
  case Folder:
    if (machine.contents || machine.uninstaller)
      return false;
    machine.folder = false;
    break;
  case PutBackUninstaller:
    machine.uninstaller = true;
    break;
  case PutBackEntry:
    machine.entry = true;
    break;
  case OpenFolder:
  case CheckUninstaller:
  case EmptyParents:
  case Done:
    break;
  }
  return true;
}

// The first promise the machine breaks if the uninstaller were killed now,
// or "".
std::string brokenAtAnyInstant(const Machine& machine) {
  if (machine.entry && !machine.uninstaller)
    return "the entry leads to no uninstaller";
  if (!machine.entry &&
      (machine.contents || machine.startMenuLink || machine.desktopLink || machine.protocol))
    return "no entry, but more than the folder and Uninstall.exe is left";
  return "";
}

// A removal carried out by the real plan over a model of the machine.
struct Removal {
  std::set<RemovalStep> failing;
  Machine machine;
  Steps taken;
  Pieces named;
  bool removed = false;
  std::string broken; // the first instant a promise was broken
};

Removal carryOut(const std::set<RemovalStep>& failing) {
  Removal removal;
  removal.failing = failing;
  const auto attempt = [&removal](RemovalStep step) {
    if (removal.taken.size() > RemovalStepCount)
      throw std::logic_error("the removal goes round");
    removal.taken.push_back(step);
    const bool succeeded = !removal.failing.contains(step) && take(removal.machine, step);
    if (const std::string broken = brokenAtAnyInstant(removal.machine);
        !broken.empty() && removal.broken.empty())
      removal.broken = std::string("after ").append(nameOf(step)).append(": ").append(broken);
    return succeeded;
  };
  const auto name = [&removal](LeftPiece piece) { removal.named.push_back(piece); };
  removal.removed = carryOutRemovalPlan(attempt, name);
  return removal;
}

bool isNamed(const Removal& removal, LeftPiece piece) {
  return std::ranges::find(removal.named, piece) != removal.named.end();
}

// Whether the piece named is still there.
bool stays(const Machine& machine, LeftPiece piece) {
  switch (piece) {
  case LeftPiece::Nothing:
    return false;
  case LeftPiece::Contents:
    return machine.contents;
  case LeftPiece::StartMenuLink:
    return machine.startMenuLink;
  case LeftPiece::DesktopLink:
    return machine.desktopLink;
  case LeftPiece::Protocol:
    return machine.protocol;
  case LeftPiece::InstallFolder:
    return machine.folder;
  case LeftPiece::Uninstaller:
  case LeftPiece::UninstallerLink:
    return machine.uninstaller;
  case LeftPiece::Entry:
    return machine.entry;
  }
  return false;
}

// The first promise the finished run breaks, or "".
std::string brokenAtTheEnd(const Removal& removal) {
  if (!removal.broken.empty())
    return removal.broken;
  for (std::size_t i = 1; i < removal.taken.size(); ++i) {
    if (removal.taken[i] <= removal.taken[i - 1])
      return std::string("a step taken twice or out of order: ").append(nameOf(removal.taken[i]));
  }
  for (const LeftPiece piece : removal.named) {
    if (std::ranges::count(removal.named, piece) != 1)
      return "a piece named more than once";
    if (!stays(removal.machine, piece))
      return "a piece named as left is gone";
  }
  const Machine& left = removal.machine;
  const struct {
    bool stays;
    LeftPiece piece;
  } own[] = {{left.contents, LeftPiece::Contents},
             {left.startMenuLink, LeftPiece::StartMenuLink},
             {left.desktopLink, LeftPiece::DesktopLink},
             {left.protocol, LeftPiece::Protocol}};
  for (const auto& [stays, piece] : own) {
    if (stays && !isNamed(removal, piece))
      return "a piece stays unnamed";
  }
  // The entry, the folder and Uninstall.exe stay unnamed for a second run
  // when something else is named; without its entry, the user is told
  // where Uninstall.exe is.
  if (left.uninstaller && !left.entry && !isNamed(removal, LeftPiece::Uninstaller))
    return "Uninstall.exe stays without its entry, unnamed";
  if (removal.removed != removal.named.empty())
    return "called removed while something is named, or the reverse";
  if (removal.removed && (left.contents || left.startMenuLink || left.desktopLink ||
                          left.protocol || left.entry || left.uninstaller || left.folder))
    return "called removed while something stays";
  return "";
}

std::string describe(const std::set<RemovalStep>& failing) {
  std::string text = "failing:";
  for (const RemovalStep step : failing)
    text.append(" ").append(nameOf(step));
  return text;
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
    const Removal removal = carryOut(row.failing);
    EXPECT_EQ(removal.taken, row.taken);
    EXPECT_EQ(removal.named, row.named);
    EXPECT_EQ(removal.removed, row.named.empty());
    EXPECT_EQ(removal.machine.entry, row.entryAtEnd);
    EXPECT_EQ(removal.machine.uninstaller, row.uninstallerAtEnd);
    EXPECT_EQ(removal.broken, "") << "an entry led to no uninstaller";
    // Whatever stays unnamed is invisible: no entry is left without a
    // reason given, and a finished removal leaves no folder.
    EXPECT_TRUE(removal.removed ? !removal.machine.folder && !removal.machine.entry
                                : !row.named.empty());
  }
}

// Every combination of failing steps, 4,096 of them: killed at any instant,
// an entry leads to a working uninstaller, and without an entry at most the
// folder and Uninstall.exe are left; at the end each piece is named once,
// nothing named is gone, nothing stays unnamed (the folder, Uninstall.exe
// and its entry only for a second run beside something named), and the run
// is called a removal only when nothing stays.
TEST(RemovalPlan, EveryCombinationOfFailuresKeepsItsPromises) {
  for (unsigned combination = 0; combination < 1u << RemovalStepCount; ++combination) {
    std::set<RemovalStep> failing;
    for (std::size_t i = 0; i < RemovalStepCount; ++i) {
      if (combination & 1u << i)
        failing.insert(static_cast<RemovalStep>(i));
    }
    ASSERT_EQ(brokenAtTheEnd(carryOut(failing)), "") << describe(failing);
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
  // and the entry for a second removal.
  EXPECT_EQ(afterRemovalStep(Protocol, true, true).next, Done);
  EXPECT_EQ(afterRemovalStep(Protocol, true, false).next, OpenFolder);
}

} // namespace
