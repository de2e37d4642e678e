// Something a test does in the middle of an install in this process: once
// the install routine has passed its checks before the first write, as
// another program would (open a file, fill the disk) when no check can see
// it coming.
#pragma once

#include "common/test_hooks.h"

#include <functional>
#include <utility>

class AfterChecks {
public:
  explicit AfterChecks(std::function<void()> action) {
    Action = std::move(action);
    setChecksPassedHookForTesting([] {
      const std::function<void()> once = std::exchange(Action, nullptr);
      if (once)
        once();
    });
  }
  ~AfterChecks() {
    setChecksPassedHookForTesting(nullptr);
    Action = nullptr;
  }
  AfterChecks(const AfterChecks&) = delete;
  AfterChecks& operator=(const AfterChecks&) = delete;

  // Whether the install reached its first write (and so ran the action).
  [[nodiscard]] bool ran() const { return !Action; }

private:
  static inline std::function<void()> Action;
};
