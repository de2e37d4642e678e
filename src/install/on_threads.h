// Work shared out among a few threads, the calling thread one of them.
#pragma once

#include <algorithm>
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
