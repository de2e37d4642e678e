// Work shared out among a few threads, the calling thread one of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Runs `work` on `threads` threads at once (no more than `items`, and fewer
// when the system refuses one: the calling thread, which always runs it,
// then takes what is left), and returns once all have ended. `work` claims
// its items itself, and must not throw.
template <class Work> void onThreads(std::size_t threads, std::size_t items, const Work& work) {
  std::vector<std::thread> others;
  try {
    for (std::size_t t = 1; t < std::min(threads, items); ++t)
      others.emplace_back(work);
  } catch (...) { // fewer threads
  }
  work();
  for (std::thread& thread : others)
    thread.join();
}

// Calls `step(i)` once for each i of [0, count), the items dealt out to
// `threads` threads at once as each asks for the next. `step` must not
// throw.
template <class Step> void eachOnThreads(std::size_t threads, std::size_t count, const Step& step) {
  std::atomic<std::size_t> next{0};
  onThreads(threads, count, [&]() noexcept {
    for (std::size_t i; (i = next.fetch_add(1)) < count;)
      step(i);
  });
}
