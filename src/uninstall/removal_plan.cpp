#include "uninstall/removal_plan.h"

namespace {

using enum RemovalStep;

// One step of the plan: what its failure leaves to name, and the step after
// it.
struct StepRecord {
  RemovalStep step;
  LeftPiece namedOnFailure;
  RemovalStep afterSuccess;
  RemovalStep afterFailure;
  // Taken only when no earlier step left anything; otherwise the removal ends.
  bool onlyWhenNothingLeft;
};

constexpr StepRecord Plan[] = {
    // What goes whatever else stays: a failure is named, the next one follows.
    {Contents, LeftPiece::Contents, StartMenuLink, StartMenuLink, false},
    {StartMenuLink, LeftPiece::StartMenuLink, DesktopLink, DesktopLink, false},
    {DesktopLink, LeftPiece::DesktopLink, Protocol, Protocol, false},
    {Protocol, LeftPiece::Protocol, OpenFolder, OpenFolder, false},
    // The folder, the entry and Uninstall.exe: only once all of that is gone,
    // and a failure ends the removal with the three of them in place.
    {OpenFolder, LeftPiece::InstallFolder, CheckUninstaller, Done, true},
    {CheckUninstaller, LeftPiece::UninstallerLink, Entry, Done, false},
    {Entry, LeftPiece::Entry, Uninstaller, Done, false},
    // Uninstall.exe still where it was: only the entry has to come back.
    {Uninstaller, LeftPiece::Uninstaller, Folder, PutBackEntry, false},
    {Folder, LeftPiece::InstallFolder, EmptyParents, PutBackUninstaller, false},
    // The folder is named already; the entry stays away when Uninstall.exe
    // could not come back, as it would lead nowhere.
    {PutBackUninstaller, LeftPiece::Nothing, PutBackEntry, Done, false},
    // The user is told where Uninstall.exe is, to run it by hand.
    {PutBackEntry, LeftPiece::Uninstaller, Done, Done, false},
    // Best effort: they may hold what others put there.
    {EmptyParents, LeftPiece::Nothing, Done, Done, false},
};
static_assert(isOneRowPerStep(Plan), "one record per removal step, in step order");

// Every step leads to a later one, so a removal takes each step once at most
// and ends.
constexpr bool everyStepLeadsForward() {
  for (const StepRecord& record : Plan) {
    if (record.afterSuccess <= record.step || record.afterFailure <= record.step)
      return false;
  }
  return true;
}
static_assert(everyStepLeadsForward(), "a removal step leads back");

} // namespace

StepVerdict afterRemovalStep(RemovalStep step, bool succeeded, bool anythingLeft) {
  if (static_cast<std::size_t>(step) >= RemovalStepCount)
    return {Done, LeftPiece::Nothing};
  const StepRecord& record = Plan[static_cast<std::size_t>(step)];
  RemovalStep next = succeeded ? record.afterSuccess : record.afterFailure;
  if (next != Done && Plan[static_cast<std::size_t>(next)].onlyWhenNothingLeft &&
      (anythingLeft || !succeeded))
    next = Done;
  return {next, succeeded ? LeftPiece::Nothing : record.namedOnFailure};
}

LeftPiece noteStepEnded(RemovalProgress& progress, bool succeeded) {
  const StepVerdict verdict = afterRemovalStep(progress.step, succeeded, progress.anythingLeft);
  progress.step = verdict.next;
  if (verdict.named == LeftPiece::Nothing)
    return LeftPiece::Nothing;
  progress.anythingLeft = true;
  const auto piece = static_cast<std::size_t>(verdict.named);
  if (progress.named.test(piece))
    return LeftPiece::Nothing;
  progress.named.set(piece);
  return verdict.named;
}
