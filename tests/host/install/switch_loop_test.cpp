// The staging and the switch (src/install/switch_loop.h), the loops the
// setup runs, over an in-memory volume whose holders let go at scripted
// moments: a failure anywhere before the switch leaves every old file and
// no ".new"; a refusal anywhere in the switch puts everything back; a
// holder that lets go within the bound is waited for.
#include "install/held_wait.h"
#include "install/switch_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t SharingViolation = 32;
constexpr std::uint32_t DiskFull = 112;
constexpr std::uint32_t PathNotFound = 3;
constexpr std::uint32_t Forever = std::numeric_limits<std::uint32_t>::max();

// Names to contents ("old 3", "new 3"); a holder on a name refuses moving
// that file until the clock reaches its time.
struct Volume {
  std::map<std::string, std::string> files;
  std::map<std::string, std::uint32_t> heldUntil;
  std::uint32_t clock = 0; // milliseconds paused so far

  bool held(const std::string& name) const {
    const auto found = heldUntil.find(name);
    return found != heldUntil.end() && clock < found->second;
  }
  std::uint32_t move(const std::string& from, const std::string& to) {
    if (held(from))
      return SharingViolation;
    EXPECT_TRUE(files.contains(from)) << "moved a name that is not there: " << from;
    EXPECT_FALSE(files.contains(to)) << "moved over a name that is taken: " << to;
    files[to] = files[from];
    files.erase(from);
    return 0;
  }
};

// Built with += : GCC 12 warns of an overlap that "F" + a number cannot have.
std::string numbered(std::string stem, std::size_t i) {
  stem += std::to_string(i);
  return stem;
}

std::string target(std::size_t i) {
  return numbered("F", i);
}
std::string sibling(std::size_t i) {
  return target(i) + ".new";
}
std::string aside(std::size_t i) {
  return numbered("aside/", i);
}

// A package of `count` files over an install that has the even ones (or
// none), and what a stage or a switch step does to them.
class ModelSwitch {
public:
  ModelSwitch(Volume& volume, std::size_t count, bool update) : volume_(volume), count_(count) {
    for (std::size_t i = 0; i < count; ++i)
      if (update && i % 2 == 0)
        volume_.files[target(i)] = numbered("old ", i);
    before_ = volume_.files;
  }

  // The staging writes every file but `failAt`, which the disk refuses.
  std::size_t failAt = std::numeric_limits<std::size_t>::max();
  // The switch refuses putting this file in place (another program made
  // its name meanwhile): no holder to wait for.
  std::size_t refusePlaceAt = std::numeric_limits<std::size_t>::max();

  StageOutcome stageAll() {
    for (std::size_t i = 0; i < count_; ++i)
      if (i != failAt)
        volume_.files[sibling(i)] = numbered("new ", i);
    if (failAt < count_)
      return {failAt, DiskFull};
    return {count_, 0};
  }
  bool staged(std::size_t i) const { return volume_.files.contains(sibling(i)); }
  bool replaces(std::size_t i) const { return before_.contains(target(i)); }
  std::uint32_t moveAside(std::size_t i) { return volume_.move(target(i), aside(i)); }
  std::uint32_t putInPlace(std::size_t i) {
    if (i == refusePlaceAt)
      return PathNotFound;
    return volume_.move(sibling(i), target(i));
  }
  std::uint32_t unplace(std::size_t i) { return volume_.move(target(i), sibling(i)); }
  std::uint32_t moveBack(std::size_t i) { return volume_.move(aside(i), target(i)); }
  void switched() {
    EXPECT_EQ(volume_.files, allNew_()) << "switched before every file was in place";
  }
  void dropAside(std::size_t i) { volume_.files.erase(aside(i)); }
  void takeBack(std::size_t i) {
    EXPECT_TRUE(volume_.files.erase(sibling(i))) << "took back a .new that is not there: " << i;
  }
  void pause(std::uint32_t ms) { volume_.clock += ms; }
  // As threads may deal them out: each pair of files the other way round,
  // and every file stepped, as files after one that failed may be switched
  // already by other threads when it fails.
  bool outOfOrder = false;
  void eachFile(std::size_t count, FunctionRef<bool(std::size_t)> step) {
    if (!outOfOrder) {
      for (std::size_t i = 0; i < count && step(i); ++i) {
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i)
      (void)step(i % 2 == 0 && i + 1 < count ? i + 1 : i % 2 == 1 ? i - 1 : i);
  }

  const std::map<std::string, std::string>& before() const { return before_; }
  std::map<std::string, std::string> allNew() const {
    std::map<std::string, std::string> after;
    for (std::size_t i = 0; i < count_; ++i)
      after[target(i)] = numbered("new ", i);
    return after;
  }

private:
  // Every new file in place, every old one aside.
  std::map<std::string, std::string> allNew_() const {
    std::map<std::string, std::string> now = allNew();
    for (const auto& [name, content] : before_)
      now["aside/" + name.substr(1)] = content;
    return now;
  }

  Volume& volume_;
  std::size_t count_;
  std::map<std::string, std::string> before_;
};

TEST(SwitchLoop, EveryFileStagedThenSwitchedLeavesOnlyTheNewVersion) {
  for (const bool update : {false, true}) {
    Volume volume;
    ModelSwitch ops(volume, 7, update);
    const SwitchOutcome outcome = stageThenSwitch(ops, 7);
    EXPECT_EQ(outcome.failed, 7u);
    EXPECT_EQ(volume.files, ops.allNew()) << "update " << update;
    EXPECT_EQ(volume.clock, 0u);
  }
}

TEST(SwitchLoop, AFailureAtAnyPointBeforeTheSwitchChangesNothing) {
  for (std::size_t k = 0; k < 6; ++k) {
    Volume volume;
    ModelSwitch ops(volume, 6, true);
    ops.failAt = k;
    const SwitchOutcome outcome = stageThenSwitch(ops, 6);
    EXPECT_EQ(outcome.failed, k);
    EXPECT_EQ(outcome.error, DiskFull);
    EXPECT_TRUE(outcome.undone);
    EXPECT_EQ(volume.files, ops.before()) << "staging failed at " << k;
  }
}

// Each file in turn refuses its switch, in each of the two ways: held for
// good as it is moved aside (waited for up to the bound, then given up),
// or its name refused to the new file. Everything goes back.
// Dealt out in package order, or out of order with files after the refused
// one switched too.
TEST(SwitchLoop, ARefusalAtAnyPointOfTheSwitchPutsEverythingBack) {
  for (std::size_t k = 0; k < 6; ++k) {
    for (const auto& [heldForGood, outOfOrder] :
         {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
      if (heldForGood && k % 2 != 0)
        continue; // only the old files can be held
      Volume volume;
      ModelSwitch ops(volume, 6, true);
      ops.outOfOrder = outOfOrder;
      if (heldForGood)
        volume.heldUntil[target(k)] = Forever;
      else
        ops.refusePlaceAt = k;
      const SwitchOutcome outcome = stageThenSwitch(ops, 6);
      const std::string what = "file " + std::to_string(k) + (heldForGood ? " held" : " refused") +
                               (outOfOrder ? ", out of order" : "");
      EXPECT_EQ(outcome.failed, k) << what;
      EXPECT_EQ(outcome.error, heldForGood ? SharingViolation : PathNotFound) << what;
      EXPECT_TRUE(outcome.undone) << what;
      EXPECT_EQ(volume.files, ops.before()) << what;
      EXPECT_EQ(volume.clock, heldForGood ? HeldWaitMilliseconds : 0u) << what;
    }
  }
}

// Two files refused while the files are dealt out of order: the first of
// them in package order is named, and everything goes back.
TEST(SwitchLoop, OfTwoRefusalsTheFirstInPackageOrderIsNamed) {
  Volume volume;
  ModelSwitch ops(volume, 6, true);
  ops.outOfOrder = true;
  ops.refusePlaceAt = 3;
  volume.heldUntil[target(2)] = Forever;
  const SwitchOutcome outcome = stageThenSwitch(ops, 6);
  EXPECT_EQ(outcome.failed, 2u);
  EXPECT_EQ(outcome.error, SharingViolation);
  EXPECT_TRUE(outcome.undone);
  EXPECT_EQ(volume.files, ops.before());
}

TEST(SwitchLoop, AHolderThatLetsGoWithinTheBoundIsWaitedFor) {
  const std::uint32_t lettingGo[] = {1, 20, 300, 3000, HeldWaitMilliseconds - 1};
  for (const std::uint32_t at : lettingGo) {
    Volume volume;
    ModelSwitch ops(volume, 6, true);
    volume.heldUntil[target(4)] = at;
    const SwitchOutcome outcome = stageThenSwitch(ops, 6);
    EXPECT_EQ(outcome.failed, 6u) << "let go at " << at;
    EXPECT_EQ(volume.files, ops.allNew()) << "let go at " << at;
    EXPECT_GE(volume.clock, at);
  }
  Volume volume;
  ModelSwitch ops(volume, 6, true);
  volume.heldUntil[target(4)] = HeldWaitMilliseconds + 1;
  EXPECT_EQ(stageThenSwitch(ops, 6).failed, 4u);
  EXPECT_EQ(volume.files, ops.before());
}

// A new file that a scanner opens just after it is in place: undoing the
// switch waits for it too.
TEST(SwitchLoop, TheWayBackWaitsForAHolderToo) {
  Volume volume;
  ModelSwitch ops(volume, 6, true);
  ops.refusePlaceAt = 5;
  volume.heldUntil[target(3)] = 800; // the new file 3 (none before it), once in place
  const SwitchOutcome outcome = stageThenSwitch(ops, 6);
  EXPECT_EQ(outcome.failed, 5u);
  EXPECT_TRUE(outcome.undone);
  EXPECT_EQ(volume.files, ops.before());
  EXPECT_GE(volume.clock, 800u);
}

TEST(HeldWait, PausesGrowAndStopAtTheBound) {
  std::uint32_t waited = 0, pauses = 0, longest = 0;
  while (const std::optional<std::uint32_t> pause = nextPause(waited)) {
    EXPECT_GT(*pause, 0u);
    EXPECT_GE(*pause, std::min<std::uint32_t>(longest, HeldWaitMilliseconds - waited));
    longest = std::max(longest, *pause);
    waited += *pause;
    ++pauses;
  }
  EXPECT_EQ(waited, HeldWaitMilliseconds);
  EXPECT_LE(longest, 500u); // a holder that lets go is seen within half a second
  EXPECT_LE(pauses, 20u);
  EXPECT_EQ(nextPause(0), 20u);
}

TEST(HeldWait, OnlyWhatAHolderCausesIsAskedAgain) {
  const struct {
    std::uint32_t error;
    bool asked;
  } cases[] = {{5, true},  {32, true}, {33, true},  {303, true},  {1224, true},
               {2, false}, {3, false}, {80, false}, {112, false}, {87, false}};
  for (const auto& c : cases)
    EXPECT_EQ(mayBeHeldForAMoment(c.error), c.asked) << c.error;
  int calls = 0;
  EXPECT_EQ(retryWhileHeld([&] { return ++calls < 3 ? 32u : 0u; }, [](std::uint32_t) {}), 0u);
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_EQ(retryWhileHeld([&] { return ++calls, 112u; }, [](std::uint32_t) {}), 112u);
  EXPECT_EQ(calls, 1);
}

} // namespace
