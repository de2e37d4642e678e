// The cells shared by the wizard's main thread and its install worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Percent of the install: 2, 45, 45..90, 95, 100, never decreasing.
extern std::atomic<std::int32_t> InstallProgress;

// The install's state: WorkNotStarted, WorkRunning, WorkSucceeded or
// WorkFailed (common/dialog_step.h).
extern std::atomic<std::int32_t> InstallState;

// The reason of a failed install; written before InstallState becomes
// WorkFailed.
extern std::wstring InstallErrorText;
