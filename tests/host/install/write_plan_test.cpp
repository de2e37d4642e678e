// The write path's decisions, case by case: whose turn writes a file, what
// a failure takes back, and which folders go with it. (How far the writers
// may run ahead is played out through the loop, in write_loop_test.cpp.)
#include "common/new_sibling.h"
#include "install/write_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the bookkeeping that shares files between the writers ahead and the calling thread, and
// the choice of folders to make or take back, on plain values with no threads and no disk. A
// Claims value carries the state from call to call: claimAhead hands out files below the admitted
// count, noteWrittenAhead records how each write ended, takeTurn decides what happens at a file's
// turn, and takeBackFrom resets the files from a failure on. Each test starts from a fresh Claims,
// so the order of calls inside a test matters.
struct TurnCase {
  const char* what;
  Stage stage;
  std::size_t nextToClaim;
  Turn turn;
  std::size_t nextToClaimAfter;
};

TEST(Claims, WhoWritesAFileAtItsTurn) {
  const TurnCase cases[] = {
      {"written ahead: renamed", Stage::Written, 6, Turn::Rename, 6},
      {"failed ahead: that failure", Stage::Failed, 6, Turn::Failed, 6},
      {"not taken yet: written here, skipped ahead", Stage::Waiting, 2, Turn::WriteHere, 4},
      {"left for its turn: written here", Stage::Waiting, 6, Turn::WriteHere, 6},
  };
  for (const TurnCase& c : cases) {
    // Eight files, all admitted, with file 3 as the one whose turn it is. When nextToClaim is
    // still 2, taking file 3 moves it to 4, so that no writer ahead claims a file already dealt
    // with; at 6 it is past file 3 and stays.
    Claims claims{std::vector<Stage>(8, Stage::Waiting), c.nextToClaim, 8, false};
    claims.stages[3] = c.stage;
    EXPECT_FALSE(beingWrittenAhead(claims, 3)) << c.what;
    EXPECT_EQ(takeTurn(claims, 3), c.turn) << c.what;
    EXPECT_EQ(claims.nextToClaim, c.nextToClaimAfter) << c.what;
    EXPECT_EQ(claims.stages[3], Stage::Taken) << c.what;
  }
}

TEST(Claims, WritersAheadTakeAdmittedFilesInOrderUntilStopped) {
  Claims claims{std::vector<Stage>(4, Stage::Waiting), 0, 0, false};
  EXPECT_FALSE(writerAheadHasWork(claims));
  EXPECT_EQ(claimAhead(claims), std::nullopt);
  claims.admitted = 2;
  EXPECT_TRUE(writerAheadHasWork(claims));
  EXPECT_EQ(claimAhead(claims), 0u);
  EXPECT_TRUE(beingWrittenAhead(claims, 0));
  EXPECT_EQ(claimAhead(claims), 1u);
  EXPECT_EQ(claimAhead(claims), std::nullopt);
  EXPECT_FALSE(writerAheadHasWork(claims));
  claims.stopping = true;
  // Having work is the condition to wake up, not a promise of a file: once stopping is set it
  // holds, yet claimAhead gives nothing.
  EXPECT_TRUE(writerAheadHasWork(claims)) << "a writer waiting for files wakes to stop";
  // Two more files are admitted so that the empty claim below comes from stopping, not from having
  // run out of files.
  claims.admitted = 4;
  EXPECT_EQ(claimAhead(claims), std::nullopt) << "a stopped writer takes no more";
}

struct AheadCase {
  AheadResult result;
  Stage stage;
};

TEST(Claims, AWriteAheadEnds) {
  const AheadCase cases[] = {{AheadResult::Written, Stage::Written},
                             {AheadResult::Failed, Stage::Failed},
                             {AheadResult::SiblingThere, Stage::Waiting}};
  for (const AheadCase& c : cases) {
    Claims claims{std::vector<Stage>(2, Stage::Waiting), 0, 2, false};
    ASSERT_EQ(claimAhead(claims), 0u);
    noteWrittenAhead(claims, 0, c.result);
    EXPECT_EQ(claims.stages[0], c.stage) << static_cast<int>(c.result);
    // A file whose sibling was there goes back to Waiting, but nextToClaim does not go back with
    // it. That leaves the file to the calling thread at its turn.
    EXPECT_EQ(claims.nextToClaim, 1u) << "no writer ahead takes it again";
  }
}

// After a failure at file 0, with the writers ahead past files 1 to 4: only
// the ".new" siblings they wrote go, not one that was there before them.
TEST(Claims, AFailureTakesBackOnlyWhatTheWritersAheadWrote) {
  Claims claims{std::vector<Stage>(6, Stage::Waiting), 0, 6, false};
  ASSERT_EQ(takeTurn(claims, 0), Turn::WriteHere);
  for (std::size_t i = 1; i <= 4; ++i)
    ASSERT_EQ(claimAhead(claims), i);
  noteWrittenAhead(claims, 1, AheadResult::Written);
  noteWrittenAhead(claims, 2, AheadResult::SiblingThere);
  noteWrittenAhead(claims, 3, AheadResult::Failed);
  noteWrittenAhead(claims, 4, AheadResult::Written);
  claims.stopping = true;
  // File 2 met an existing sibling, file 3 failed and file 5 was not claimed, so only 1 and 4 have
  // something to delete. File 0 is reset as well, which lets the loop below take its turn a second
  // time.
  EXPECT_EQ(takeBackFrom(claims, 0), (std::vector<std::size_t>{1, 4}));
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(takeTurn(claims, i), Turn::WriteHere) << "file " << i << " in plain order";
}

TEST(Claims, TakingBackLeavesTheFilesInPlaceAlone) {
  Claims claims{
      {Stage::Taken, Stage::Taken, Stage::Written, Stage::Failed, Stage::Written}, 5, 5, true};
  // The index given is included: 2 to 4 return to Waiting, the failed file 3 too, though only
  // written ones are listed. An index equal to the number of files is allowed and yields nothing.
  EXPECT_EQ(takeBackFrom(claims, 2), (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(claims.stages, (std::vector<Stage>{Stage::Taken, Stage::Taken, Stage::Waiting,
                                               Stage::Waiting, Stage::Waiting}));
  EXPECT_TRUE(takeBackFrom(claims, 5).empty());
}

// The walk goes up from the folder and stops at the first one in `made`, which is not listed
// again; the result is reversed to put parents first, since a folder can't be made before its
// parent.
struct MakeCase {
  const char* what;
  std::wstring folder;
  std::vector<std::wstring> made;
  std::vector<std::wstring> toMake;
};

TEST(Folders, MadeParentsFirstUpToOneMadeOrFound) {
  const MakeCase cases[] = {
      {"one level", L"C:\\I\\lib", {L"C:\\I"}, {L"C:\\I\\lib"}},
      {"three levels",
       L"C:\\I\\a\\b\\c",
       {L"C:\\I"},
       {L"C:\\I\\a", L"C:\\I\\a\\b", L"C:\\I\\a\\b\\c"}},
      {"below a folder made before", L"C:\\I\\a\\b", {L"C:\\I", L"C:\\I\\a"}, {L"C:\\I\\a\\b"}},
      {"made before", L"C:\\I\\a", {L"C:\\I", L"C:\\I\\a"}, {}},
      {"up to the drive", L"C:\\x", {}, {L"C:", L"C:\\x"}},
      {"below the root of no drive", L"\\x\\y", {}, {L"\\x", L"\\x\\y"}},
  };
  for (const MakeCase& c : cases) {
    const std::unordered_set<std::wstring> made(c.made.begin(), c.made.end());
    EXPECT_EQ(foldersToMake(c.folder, made), c.toMake) << c.what;
  }
}

// Each MadeFolder carries the index of the file it was made for, and only those with an index
// above `failed` go. With a failure at 2, I\b and I\b\c stay, while I\b\d (3) and I\e (5) are
// taken back, last made first, so a folder is emptied of its children before its own removal.
struct TakeBackCase {
  std::size_t failed;
  std::vector<std::wstring> takenBack;
};

TEST(Folders, ThoseMadeOnlyForLaterFilesGoChildrenFirst) {
  const std::vector<MadeFolder> made = {
      {0, L"I\\a"}, {2, L"I\\b"}, {2, L"I\\b\\c"}, {3, L"I\\b\\d"}, {5, L"I\\e"}};
  const TakeBackCase cases[] = {
      {0, {L"I\\e", L"I\\b\\d", L"I\\b\\c", L"I\\b"}},
      {1, {L"I\\e", L"I\\b\\d", L"I\\b\\c", L"I\\b"}},
      {2, {L"I\\e", L"I\\b\\d"}},
      {4, {L"I\\e"}},
      {5, {}},
  };
  for (const TakeBackCase& c : cases)
    EXPECT_EQ(foldersToTakeBack(made, c.failed), c.takenBack) << "failed at " << c.failed;
}

TEST(NewSibling, IsTheTargetWithDotNew) {
  EXPECT_EQ(newSibling(L"C:\\I\\lib\\core.dll"), L"C:\\I\\lib\\core.dll.new");
}

} // namespace
