// Where the test of the uninstaller's last steps kills it: before every step
// of the removal plan, taken from the plan itself, so that a step added to
// the plan is killed there too. Plain data: the plan's own order, no Windows.
#pragma once

#include "uninstall/removal_plan.h"

#include <bitset>
#include <vector>

struct KillRow {
  RemovalStep killAt;   // Done: not killed at all
  bool fileWrittenLate; // the folder refuses at the last moment
};

struct KillPlan {
  std::vector<KillRow> rows;
  std::vector<RemovalStep> unreached; // steps no row can reach: a fault of the test
};

// The steps a removal takes when every step succeeds but, when
// `folderRefuses`, the deletion of the folder.
inline std::bitset<RemovalStepCount> stepsTaken(bool folderRefuses) {
  std::bitset<RemovalStepCount> taken;
  (void)carryOutRemovalPlan(
      [&](RemovalStep step) {
        taken.set(static_cast<std::size_t>(step));
        return !(folderRefuses && step == RemovalStep::Folder);
      },
      [](LeftPiece) {});
  return taken;
}

// A row per step in step order: a step that a whole removal does not take is
// reached with the folder refusing; last, no kill with the folder refusing.
inline KillPlan killPlan() {
  const std::bitset<RemovalStepCount> whole = stepsTaken(false), refused = stepsTaken(true);
  KillPlan plan;
  for (std::size_t i = 0; i < RemovalStepCount; ++i) {
    const auto step = static_cast<RemovalStep>(i);
    if (whole.test(i) || refused.test(i))
      plan.rows.push_back({step, !whole.test(i)});
    else
      plan.unreached.push_back(step);
  }
  plan.rows.push_back({RemovalStep::Done, true});
  return plan;
}
