#include "common/dialog_worker.h"

#include "common/dialog_step.h"
#include "common/test_hooks.h"

#include <system_error>
#include <thread>

void startDialogWorker(void (*body)(), std::atomic<std::int32_t>& state, std::wstring& errorText,
                       TextId notStarted) noexcept {
  state.store(WorkRunning);
  try {
    if (hookFailThreadStart())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(body).detach();
  } catch (const std::system_error&) {
    errorText = localized(notStarted);
    state.store(WorkFailed);
  }
}
