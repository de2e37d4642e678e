// The worker thread that does a dialog's work while its progress page shows.
#pragma once

#include "common/texts.h"

#include <atomic>
#include <cstdint>
#include <string>

// Stores WorkRunning in `state` and starts `body` on a detached thread; the
// body stores WorkSucceeded or WorkFailed when done. When the system refuses
// the thread, the work is over before it began: the text `notStarted` goes
// to `errorText` and WorkFailed to `state`, so the next tick shows the
// failure page instead of leaving the progress page open for good. Only the
// dialog's thread calls it, and only while the state is WorkNotStarted.
void startDialogWorker(void (*body)(), std::atomic<std::int32_t>& state, std::wstring& errorText,
                       TextId notStarted) noexcept;
