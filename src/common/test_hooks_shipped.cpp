// The hooks' answers in every shipped executable: nothing watched, nothing
// steered.
#include "common/test_hooks.h"

void hookProgressStored(std::int32_t) noexcept {}

bool hookPause(std::uint32_t) noexcept {
  return false;
}

void* hookPackageModule() noexcept {
  return nullptr;
}

bool hookFailThreadStart() noexcept {
  return false;
}

unsigned hookWriterCount() noexcept {
  return 0;
}

bool hookWriteInPackageOrder() noexcept {
  return false;
}

int hookLzmsX86Road() noexcept {
  return 0;
}

void hookRemovalStep(int) noexcept {}

bool hookRefusePackageBuffer() noexcept {
  return false;
}

void hookChecksPassed() noexcept {}

void hookWritingAhead() {}

void hookWriteFailed(const wchar_t*) noexcept {}

void hookSwitching(bool) noexcept {}

KeyTreeDeletion hookKeyTreeDeletion() noexcept {
  return nullptr;
}

bool hookFreeSpace(std::uint64_t&) noexcept {
  return false;
}
