// Putting written files in place so that a stop leaves the old version or
// the new one, never a mix: every new file is first written whole as its
// ".new" (staged), and only then does the switch move each old file aside
// and rename its new one onto the name. A file that cannot be switched,
// even after waiting for a holder (held_wait.h), undoes the switch of every
// file before it, and the old version stands as it was. The file operations
// are the caller's: Windows files in the setup (staged_writes.cpp), an
// in-memory volume in the tests, so that both run these same loops.
#pragma once

#include "common/function_ref.h"
#include "install/held_wait.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

// How the staging ended: `failed` is the first file, in package order, whose
// ".new" could not be written (the count when none), with its error.
struct StageOutcome {
  std::size_t failed = 0;
  std::uint32_t error = 0;
};

// What the switch asks of its caller. Errors are Windows errors, 0 for none.
//   replaces(i)   whether file i has an old version to move aside;
//   moveAside(i)  moves file i's old version off its name (keeping it);
//   putInPlace(i) renames file i's staged ".new" onto its name, which is
//                 free, never over anything;
//   unplace(i)    renames the new file i back to its ".new" name;
//   moveBack(i)   renames file i's old version back onto its name;
//   switched()    once every file is in place, before the old ones go;
//   dropAside(i)  once the switch is done: deletes file i's old version, if
//                 any (one that cannot go yet is left for a later run);
//   takeBack(i)   deletes file i's staged ".new" through its handle;
//   pause(ms)     waits before asking a holder again.
template <class Ops>
concept SwitchOperations = requires(Ops& ops, std::size_t i, std::uint32_t ms) {
  { ops.replaces(i) } -> std::same_as<bool>;
  { ops.moveAside(i) } -> std::same_as<std::uint32_t>;
  { ops.putInPlace(i) } -> std::same_as<std::uint32_t>;
  { ops.unplace(i) } -> std::same_as<std::uint32_t>;
  { ops.moveBack(i) } -> std::same_as<std::uint32_t>;
  ops.switched();
  ops.dropAside(i);
  ops.takeBack(i);
  ops.pause(ms);
};

// The switch of a whole package asks one thing more:
//   eachFile(n, step)
//                 calls step(i) once for each file of [0, n), on any threads
//                 at once, and claims no more files once a step returned
//                 false; on one thread, in package order.
template <class Ops>
concept DealtSwitchOperations = SwitchOperations<Ops> &&
    requires(Ops& ops, std::size_t n, FunctionRef<bool(std::size_t)> step) {
  ops.eachFile(n, step);
};

// The staging of every file before the switch:
//   stageAll()   writes every file's ".new" (in any order, on any threads)
//                and stops at the first failure;
//   staged(i)    whether file i's ".new" is written and open.
template <class Ops>
concept StagedOperations = DealtSwitchOperations<Ops> && requires(Ops& ops, std::size_t i) {
  { ops.stageAll() } -> std::same_as<StageOutcome>;
  { ops.staged(i) } -> std::same_as<bool>;
};

// How a switch ended: `failed` is the file that could not be put in place
// (the count when all are), with its error; `undone` when every file before
// it went back, so that the old version stands whole.
struct SwitchOutcome {
  std::size_t failed = 0;
  std::uint32_t error = 0;
  bool undone = true;
};

namespace switch_loop {

template <SwitchOperations Ops, class Step> std::uint32_t patiently(Ops& ops, Step&& step) {
  return retryWhileHeld(step, [&ops](std::uint32_t ms) { ops.pause(ms); });
}

// Takes back the switch of the files in place: each new file to its
// ".new", each old one to its name. Whether all of them went back.
template <SwitchOperations Ops> bool undoSwitch(Ops& ops, std::vector<std::uint8_t>& inPlace) {
  bool undone = true;
  for (std::size_t j = inPlace.size(); j-- > 0;) {
    if (!inPlace[j])
      continue;
    if (patiently(ops, [&] { return ops.unplace(j); }) != 0) {
      undone = false; // the new file stays; its old one stays aside
      continue;
    }
    inPlace[j] = 0;
    if (ops.replaces(j) && patiently(ops, [&] { return ops.moveBack(j); }) != 0)
      undone = false;
  }
  return undone;
}

} // namespace switch_loop

// Puts file `i` in place: its old version aside, its new one onto the name,
// each asked again while a holder may let go; when the new one cannot go,
// the old one goes back. Returns the error, 0 when the new file is in place.
template <SwitchOperations Ops> [[nodiscard]] std::uint32_t switchOne(Ops& ops, std::size_t i) {
  if (ops.replaces(i))
    if (const std::uint32_t error = switch_loop::patiently(ops, [&] { return ops.moveAside(i); }))
      return error;
  const std::uint32_t error = switch_loop::patiently(ops, [&] { return ops.putInPlace(i); });
  if (error != 0 && ops.replaces(i))
    (void)switch_loop::patiently(ops, [&] { return ops.moveBack(i); });
  return error;
}

// Switches files [0, count), all staged, as `eachFile` deals them out. When
// one cannot be switched, every file switched goes back and every ".new"
// still at its name is taken back, and the first file in package order
// that failed is named; when all are in place, the old versions are
// deleted.
template <DealtSwitchOperations Ops>
[[nodiscard]] SwitchOutcome switchAll(Ops& ops, std::size_t count) {
  // One cell per file: the steps may run on several threads at once.
  std::vector<std::uint8_t> inPlace(count, 0);
  std::vector<std::uint32_t> errors(count, 0);
  ops.eachFile(count, [&](std::size_t i) {
    errors[i] = switchOne(ops, i);
    inPlace[i] = errors[i] == 0;
    return errors[i] == 0;
  });
  const auto failed = std::find_if(errors.begin(), errors.end(), [](auto e) { return e != 0; });
  if (failed != errors.end()) {
    const bool undone = switch_loop::undoSwitch(ops, inPlace);
    for (std::size_t j = 0; j < count; ++j)
      if (!inPlace[j])
        ops.takeBack(j);
    return {static_cast<std::size_t>(failed - errors.begin()), *failed, undone};
  }
  ops.switched();
  ops.eachFile(count, [&](std::size_t i) {
    ops.dropAside(i);
    return true;
  });
  return {count, 0, true};
}

// Stages every file, then switches them all. A failure while staging takes
// back every ".new" written and changes nothing of the old version.
template <StagedOperations Ops>
[[nodiscard]] SwitchOutcome stageThenSwitch(Ops& ops, std::size_t count) {
  const StageOutcome staged = ops.stageAll();
  if (staged.failed >= count)
    return switchAll(ops, count);
  for (std::size_t i = 0; i < count; ++i)
    if (ops.staged(i))
      ops.takeBack(i);
  return {staged.failed, staged.error, true};
}
