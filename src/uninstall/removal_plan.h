// The order in which the uninstaller takes an install away, and what it
// leaves and names when a step fails: decided here over plain data, carried
// out by removeInstallation. No Windows here, so that it is checked natively.
//
// Everything but Uninstall.exe goes first. Only when all of that is gone is
// the folder opened for deletion, the entry deleted (its values kept),
// Uninstall.exe taken away and the folder deleted, in that order: killed at
// any instant, what is left is either an entry whose uninstaller still runs,
// or no entry at all and at most a folder holding Uninstall.exe. When the
// folder refuses, Uninstall.exe and then the entry are put back, so the
// entry keeps starting a working uninstaller.
//
// A step is added to the enum, to the plan's table (removal_plan.cpp) and to
// the runner's table of actions (removal.cpp); both tables are checked by
// isOneRowPerStep, so a forgotten row does not build. The test that kills the
// uninstaller before each step takes its steps from this plan.
#pragma once

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>

enum class RemovalStep : std::uint8_t {
  Contents,           // every entry of the install folder but Uninstall.exe
  StartMenuLink,      // ours in the Start menu
  DesktopLink,        // ours on the desktop
  Protocol,           // the knolva protocol key
  OpenFolder,         // the install folder opened for deletion
  CheckUninstaller,   // Uninstall.exe is a plain file of the folder, not a link
  Entry,              // the uninstall entry deleted, its values kept
  Uninstaller,        // Uninstall.exe deleted or moved aside
  Folder,             // the install folder itself
  PutBackUninstaller, // after the folder refused
  PutBackEntry,       // after Uninstall.exe stayed or came back
  EmptyParents,       // "Programs" and the entry's parent key, when empty
  Done,
};
inline constexpr std::size_t RemovalStepCount = static_cast<std::size_t>(RemovalStep::Done);

// Whether `rows` hold exactly one row per step, in step order (each row
// names its `step`): a table with a row missing or out of place fails the
// static_assert beside it.
template <class Row, std::size_t N> constexpr bool isOneRowPerStep(const Row (&rows)[N]) {
  if (N != RemovalStepCount)
    return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].step) != i)
      return false;
  }
  return true;
}

// What a failed step leaves that the user is told about. Contents names its
// own entries, one by one.
enum class LeftPiece : std::uint8_t {
  Nothing,
  Contents,
  StartMenuLink,
  DesktopLink,
  Protocol,
  InstallFolder,
  Uninstaller,     // held, or where to run it when its entry could not come back
  UninstallerLink, // Uninstall.exe is a link the uninstaller does not follow
  Entry,           // the last: LeftPieceCount counts from it
};
inline constexpr std::size_t LeftPieceCount = static_cast<std::size_t>(LeftPiece::Entry) + 1;

struct StepVerdict {
  RemovalStep next;
  LeftPiece named; // what the step's failure leaves, Nothing on success
};

// The step after `step` ended (`succeeded`); `anythingLeft` also counts
// the failures of earlier steps.
[[nodiscard]] StepVerdict afterRemovalStep(RemovalStep step, bool succeeded, bool anythingLeft);

// A removal under way: the step to take, and what is left so far.
struct RemovalProgress {
  RemovalStep step = RemovalStep::Contents;
  bool anythingLeft = false;
  std::bitset<LeftPieceCount> named;
};

// The current step ended (`succeeded`): moves on, and gives the piece to
// name now; Nothing when there is none, or it was named before (each piece
// once, however many failed steps leave it: Uninstall.exe that could not
// move, then the entry that could not come back to it).
[[nodiscard]] LeftPiece noteStepEnded(RemovalProgress& progress, bool succeeded);

// Carries the plan out from the first step: `attempt(step)` takes one step
// (true: it succeeded), `name(piece)` is told each piece left, once. True
// when nothing is left.
template <class Attempt, class Name>
requires std::predicate<Attempt&, RemovalStep> && std::invocable<Name&, LeftPiece>
bool carryOutRemovalPlan(Attempt&& attempt, Name&& name) {
  RemovalProgress progress;
  while (progress.step != RemovalStep::Done) {
    const LeftPiece piece = noteStepEnded(progress, attempt(progress.step));
    if (piece != LeftPiece::Nothing)
      name(piece);
  }
  return !progress.anythingLeft;
}
