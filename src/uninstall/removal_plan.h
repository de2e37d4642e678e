// The order in which the uninstaller takes an install away, and what it
// leaves and names when a step fails: decided here over plain data, carried
// out by runUninstall.
//
// Everything but Uninstall.exe goes first. Only when all of that is gone is
// the folder opened for deletion, the entry deleted (its values kept),
// Uninstall.exe taken away and the folder deleted, in that order: killed at
// any instant, what is left is either an entry whose uninstaller still runs,
// or no entry at all and at most a folder holding Uninstall.exe. When the
// folder refuses, Uninstall.exe and then the entry are put back, so the
// entry keeps starting a working uninstaller.
#pragma once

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
  Entry,
};

struct StepVerdict {
  RemovalStep next;
  LeftPiece named; // what the step's failure leaves, Nothing on success
};

// The step after `step` ended (`succeeded`); `anythingLeft` also counts
// the failures of earlier steps.
[[nodiscard]] StepVerdict afterRemovalStep(RemovalStep step, bool succeeded, bool anythingLeft);

// Carries the plan out from the first step: `attempt` takes one step (true:
// it succeeded), `name` is told each piece left, once. True when nothing is
// left.
struct RemovalActions {
  bool (*attempt)(RemovalStep step, void* context);
  void (*name)(LeftPiece piece, void* context);
  void* context;
};
bool carryOutRemovalPlan(const RemovalActions& actions);
