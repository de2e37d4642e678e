#include "wizard/install_cells.h"

#include "common/dialog_step.h"

std::atomic<std::int32_t> InstallProgress{0};
std::atomic<std::int32_t> InstallState{WorkNotStarted};
std::wstring InstallErrorText;
