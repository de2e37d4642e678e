// Patience with a file that another program holds for a moment: a virus
// scanner reading a new DLL, an indexer, a helper of k-nolva still ending.
// Such a refusal is asked again after a short pause, the pauses growing,
// until HeldWaitMilliseconds have been spent on that file; a holder that
// stays longer is taken as one that stays.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

// Five seconds: well past a scanner's look at a file or a program's last
// moments, and short enough that a refusal still comes while the user
// watches. The install runs on the wizard's worker thread, so the dialog
// keeps answering meanwhile; in silent mode nobody waits on a window.
inline constexpr std::uint32_t HeldWaitMilliseconds = 5000;

// Whether a Windows error may come from a holder that lets go: a sharing or
// lock violation, or a refusal of access (also what a file being deleted by
// another program answers).
[[nodiscard]] bool mayBeHeldForAMoment(std::uint32_t error) noexcept;

// The pause before asking again, once `waited` milliseconds have been
// spent: 20 ms, doubling up to 500 ms, never past the bound in all; none
// when the bound is spent.
[[nodiscard]] std::optional<std::uint32_t> nextPause(std::uint32_t waited) noexcept;

// Calls `attempt` (returning a Windows error, 0 for success) until it
// succeeds, fails otherwise than by a holder, or the bound is spent, with
// `pause(ms)` between the calls. Returns the last error.
template <class Attempt, class Pause>
requires std::invocable<Pause, std::uint32_t>
[[nodiscard]] std::uint32_t retryWhileHeld(Attempt&& attempt, Pause&& pause) {
  std::uint32_t waited = 0;
  for (;;) {
    const std::uint32_t error = attempt();
    if (error == 0 || !mayBeHeldForAMoment(error))
      return error;
    const std::optional<std::uint32_t> wait = nextPause(waited);
    if (!wait)
      return error;
    pause(*wait);
    waited += *wait;
  }
}
