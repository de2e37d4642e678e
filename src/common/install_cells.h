// The cells shared by the wizard's main thread and its install worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Percent of the install: 2, 45, 45..90, 95, 100, never decreasing.
extern std::atomic<std::int32_t> InstallProgress;

// 0 not started, 1 running, 2 succeeded, 3 failed.
enum : std::int32_t {
  InstallNotStarted = 0,
  InstallRunning = 1,
  InstallSucceeded = 2,
  InstallFailed = 3,
};
extern std::atomic<std::int32_t> InstallState;

// The reason of a failed install; written before InstallState becomes 3.
extern std::wstring InstallErrorText;
