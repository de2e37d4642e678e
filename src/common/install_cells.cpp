#include "common/install_cells.h"

std::atomic<std::int32_t> InstallProgress{0};
std::atomic<std::int32_t> InstallState{InstallNotStarted};
std::wstring InstallErrorText;
