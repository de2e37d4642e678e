#include "uninstall/removal_plan.h"

#include <bitset>

namespace {

using enum RemovalStep;

// What a failure of each step leaves, in step order.
constexpr LeftPiece NamedOnFailure[RemovalStepCount] = {
    LeftPiece::Contents,        // Contents
    LeftPiece::StartMenuLink,   // StartMenuLink
    LeftPiece::DesktopLink,     // DesktopLink
    LeftPiece::Protocol,        // Protocol
    LeftPiece::InstallFolder,   // OpenFolder
    LeftPiece::UninstallerLink, // CheckUninstaller
    LeftPiece::Entry,           // Entry
    LeftPiece::Uninstaller,     // Uninstaller
    LeftPiece::InstallFolder,   // Folder
    LeftPiece::Nothing,         // PutBackUninstaller: the folder is named already
    LeftPiece::Uninstaller,     // PutBackEntry: where to run it by hand
    LeftPiece::Nothing,         // EmptyParents: best effort
};

RemovalStep nextAfter(RemovalStep step, bool succeeded, bool anythingLeft) {
  switch (step) {
  case Protocol: // the last of what goes whatever else stays
    return anythingLeft ? Done : OpenFolder;
  case OpenFolder:
  case CheckUninstaller:
  case Entry:
    return succeeded ? static_cast<RemovalStep>(static_cast<int>(step) + 1) : Done;
  case Uninstaller: // still where it was: only the entry has to come back
    return succeeded ? Folder : PutBackEntry;
  case Folder:
    return succeeded ? EmptyParents : PutBackUninstaller;
  case PutBackUninstaller: // an entry without its uninstaller would lead nowhere
    return succeeded ? PutBackEntry : Done;
  case PutBackEntry:
  case EmptyParents:
  case Done:
    return Done;
  default: // Contents and the links: the next one, failed or not
    return static_cast<RemovalStep>(static_cast<int>(step) + 1);
  }
}

} // namespace

StepVerdict afterRemovalStep(RemovalStep step, bool succeeded, bool anythingLeft) {
  const std::size_t index = static_cast<std::size_t>(step);
  const LeftPiece named =
      succeeded || index >= RemovalStepCount ? LeftPiece::Nothing : NamedOnFailure[index];
  return {nextAfter(step, succeeded, anythingLeft || !succeeded), named};
}

bool carryOutRemovalPlan(const RemovalActions& actions) {
  bool anythingLeft = false;
  // Each piece once, however many failed steps leave it (Uninstall.exe that
  // could not move, then the entry that could not come back to it).
  std::bitset<static_cast<std::size_t>(LeftPiece::Entry) + 1> named;
  for (RemovalStep step = Contents; step != Done;) {
    const bool succeeded = actions.attempt(step, actions.context);
    const StepVerdict verdict = afterRemovalStep(step, succeeded, anythingLeft);
    if (verdict.named != LeftPiece::Nothing) {
      if (!named.test(static_cast<std::size_t>(verdict.named)))
        actions.name(verdict.named, actions.context);
      named.set(static_cast<std::size_t>(verdict.named));
      anythingLeft = true;
    }
    step = verdict.next;
  }
  return !anythingLeft;
}
