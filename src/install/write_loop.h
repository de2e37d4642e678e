// The loop that puts files in place in package order while writers run
// ahead of it, over the decisions of write_plan.h. The file operations and
// the writers ahead are the caller's: Windows files and threads in the
// setup (ordered_writes.cpp), an in-memory volume and scripted writers in
// the tests, so that both run this same loop.
#pragma once

#include "install/write_plan.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// What the loop asks of its caller. Errors are Windows errors, 0 for none.
//   admit(i)              before anyone first writes file i (its folder);
//   committed(i)          once file i is in place;
//   writeHere(i)          writes file i through its ".new" and renames it
//                         over the target; no ".new" is left on failure;
//   renameWrittenAhead(i) renames the ".new" a writer ahead wrote for file i
//                         over the target; on failure deletes it;
//   aheadError(i)         why the write ahead of file i failed;
//   takeBack(i)           deletes the ".new" a writer ahead wrote for file i,
//                         through its handle, never by its name;
//   withClaims(f)         f(Claims&) where the writers ahead see it, then
//                         wakes those that wait for work;
//   awaitClaims(p, f)     waits until p(claims) holds, then f(Claims&) where
//                         the writers ahead see it;
//   joinWriters()         once `stopping` is set: the writers ahead finish
//                         the file each is writing and end;
//   writersAhead()        whether any writer ahead is at work.
template <class Ops>
concept WriteOperations = requires(Ops& ops, std::size_t i) {
  ops.admit(i);
  ops.committed(i);
  { ops.writeHere(i) } -> std::same_as<std::uint32_t>;
  { ops.renameWrittenAhead(i) } -> std::same_as<std::uint32_t>;
  { ops.aheadError(i) } -> std::same_as<std::uint32_t>;
  ops.takeBack(i);
  ops.withClaims([](Claims&) {});
  ops.awaitClaims([](const Claims&) { return true; }, [](Claims&) {});
  ops.joinWriters();
  { ops.writersAhead() } -> std::same_as<bool>;
};

// How a loop ended: `placed` files are in place; when that is not all of
// them, `error` is the Windows error of the file at `placed`.
struct WriteOutcome {
  std::size_t placed = 0;
  std::uint32_t error = 0;
};

namespace write_loop {

// Stops the writers ahead and takes back the ".new" siblings they wrote for
// the files from `first` on, which are then each written at their own turn.
template <WriteOperations Ops> void stopWritingAhead(Ops& ops, std::size_t first) {
  ops.withClaims([](Claims& claims) { claims.stopping = true; });
  ops.joinWriters();
  std::vector<std::size_t> written;
  ops.withClaims([&](Claims& claims) { written = takeBackFrom(claims, first); });
  for (const std::size_t i : written)
    ops.takeBack(i);
}

// Admits files as far as the window allows while file `next` is the next to
// be put in place, and lets the writers ahead know.
template <WriteOperations Ops> void admitMore(Ops& ops, AheadWindow& window, std::size_t next) {
  const std::size_t start = window.admitted;
  while (mayAdmitAnother(window, next)) {
    ops.admit(window.admitted);
    admitAnother(window, next);
  }
  if (window.admitted != start)
    ops.withClaims([admitted = window.admitted](Claims& claims) { claims.admitted = admitted; });
}

// Puts file `i` in place at its turn: renames what a writer ahead wrote, or
// writes it here. Returns the Windows error, 0 when it is in place.
template <WriteOperations Ops> std::uint32_t putInPlace(Ops& ops, std::size_t i) {
  Turn turn = Turn::WriteHere;
  ops.awaitClaims([i](const Claims& claims) { return !beingWrittenAhead(claims, i); },
                  [&](Claims& claims) { turn = takeTurn(claims, i); });
  switch (turn) {
  case Turn::Rename:
    return ops.renameWrittenAhead(i);
  case Turn::Failed:
    return ops.aheadError(i);
  case Turn::WriteHere:
    break;
  }
  return ops.writeHere(i);
}

// Admits what it can and puts file `i` in place. A write may have failed
// only because of the files written ahead of their turn (their ".new"
// siblings filling the disk): those go, and the file gets one more try as a
// file-by-file install would meet it, every file before it in place and
// none after it. The rest is then written in that plain order too.
template <WriteOperations Ops>
std::uint32_t placeOne(Ops& ops, AheadWindow& window, std::size_t i) {
  admitMore(ops, window, i);
  const std::uint32_t failure = putInPlace(ops, i);
  if (failure == 0 || !ops.writersAhead())
    return failure;
  stopWritingAhead(ops, i);
  return ops.writeHere(i);
}

// However the loop ends, what the writers ahead wrote past the files in
// place goes, unrenamed.
template <WriteOperations Ops> struct StopAtEnd {
  Ops& ops;
  const std::size_t& placed;
  ~StopAtEnd() { stopWritingAhead(ops, placed); }
};

} // namespace write_loop

// Puts the files of `plan` in place in its order, the writers ahead writing
// ".new" siblings of admitted files ahead of their turn. Stops at the first
// file that could not be written even in plain order: the files before it
// are in place, it is as it was, the files after it are untouched, and no
// ".new" of it or of a later file is left but those that were there before
// (a writer ahead takes back only what it wrote).
template <WriteOperations Ops>
[[nodiscard]] WriteOutcome placeFilesInOrder(std::vector<PlannedFile> plan, Ops& ops) {
  AheadWindow window;
  window.files = std::move(plan);
  std::size_t placed = 0;
  const write_loop::StopAtEnd<Ops> stop{ops, placed};
  for (; placed < window.files.size(); ++placed) {
    if (const std::uint32_t error = write_loop::placeOne(ops, window, placed))
      return {placed, error};
    notePlaced(window, placed);
    ops.committed(placed);
  }
  return {placed, 0};
}
