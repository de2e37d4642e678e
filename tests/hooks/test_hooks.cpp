// The hooks' answers in the test executables, chosen by the setters. Set on
// a test's thread, read on the program's threads: every cell is atomic.
#include "common/test_hooks.h"

#include <atomic>

namespace {

std::atomic<void (*)(std::int32_t)> ProgressObserver{nullptr};
std::atomic<void (*)(std::uint32_t)> PauseHook{nullptr};
std::atomic<void*> PackageModule{nullptr};
std::atomic<bool> FailNextThreadStart{false};
std::atomic<int> LzmsX86Road{0};
std::atomic<unsigned> WriterCount{0};
std::atomic<bool> InPackageOrder{false};
std::atomic<void (*)(int)> RemovalStepHook{nullptr};
std::atomic<bool> RefuseNextPackageBuffer{false};
std::atomic<void (*)()> ChecksPassedHook{nullptr};
std::atomic<void (*)()> WritingAheadHook{nullptr};
std::atomic<void (*)(const wchar_t*)> WriteFailedHook{nullptr};
std::atomic<void (*)(bool)> SwitchingHook{nullptr};
std::atomic<KeyTreeDeletion> KeyTreeDeletionHook{nullptr};
std::atomic<bool> FreeSpaceChosen{false};
std::atomic<std::uint64_t> FreeSpace{0};

} // namespace

void hookProgressStored(std::int32_t value) noexcept {
  if (const auto observer = ProgressObserver.load())
    observer(value);
}

bool hookPause(std::uint32_t milliseconds) noexcept {
  const auto hook = PauseHook.load();
  if (hook)
    hook(milliseconds);
  return hook != nullptr;
}

void* hookPackageModule() noexcept {
  return PackageModule.load();
}

bool hookFailThreadStart() noexcept {
  return FailNextThreadStart.exchange(false);
}

unsigned hookWriterCount() noexcept {
  return WriterCount.load();
}

bool hookWriteInPackageOrder() noexcept {
  return InPackageOrder.load();
}

int hookLzmsX86Road() noexcept {
  return LzmsX86Road.load(std::memory_order_relaxed);
}

void hookRemovalStep(int step) noexcept {
  if (const auto hook = RemovalStepHook.load())
    hook(step);
}

bool hookRefusePackageBuffer() noexcept {
  return RefuseNextPackageBuffer.exchange(false);
}

void hookChecksPassed() noexcept {
  if (const auto hook = ChecksPassedHook.load())
    hook();
}

void hookWritingAhead() {
  if (const auto hook = WritingAheadHook.load())
    hook();
}

void hookSwitching(bool starting) noexcept {
  if (const auto hook = SwitchingHook.load())
    hook(starting);
}

void hookWriteFailed(const wchar_t* target) noexcept {
  if (const auto hook = WriteFailedHook.load())
    hook(target);
}

KeyTreeDeletion hookKeyTreeDeletion() noexcept {
  return KeyTreeDeletionHook.load();
}

bool hookFreeSpace(std::uint64_t& bytes) noexcept {
  if (!FreeSpaceChosen.load())
    return false;
  bytes = FreeSpace.load();
  return true;
}

void setProgressObserverForTesting(void (*observer)(std::int32_t)) noexcept {
  ProgressObserver.store(observer);
}

void setPauseHookForTesting(void (*hook)(std::uint32_t)) noexcept {
  PauseHook.store(hook);
}

void setPackageModuleForTesting(void* module) noexcept {
  PackageModule.store(module);
}

void failNextWorkerStartForTesting() noexcept {
  FailNextThreadStart.store(true);
}

void setLzmsX86RoadForTesting(int road) noexcept {
  LzmsX86Road.store(road, std::memory_order_relaxed);
}

void writeInPackageOrderForTesting(bool inOrder) noexcept {
  InPackageOrder.store(inOrder);
}

void setWriterCountForTesting(unsigned writers) noexcept {
  WriterCount.store(writers);
}

void setRemovalStepHookForTesting(void (*hook)(int)) noexcept {
  RemovalStepHook.store(hook);
}

void refuseNextPackageBufferForTesting() noexcept {
  RefuseNextPackageBuffer.store(true);
}

void setChecksPassedHookForTesting(void (*hook)()) noexcept {
  ChecksPassedHook.store(hook);
}

void setWritingAheadHookForTesting(void (*hook)()) noexcept {
  WritingAheadHook.store(hook);
}

void setSwitchingHookForTesting(void (*hook)(bool)) noexcept {
  SwitchingHook.store(hook);
}

void setWriteFailedHookForTesting(void (*hook)(const wchar_t*)) noexcept {
  WriteFailedHook.store(hook);
}

void setKeyTreeDeletionForTesting(KeyTreeDeletion deletion) noexcept {
  KeyTreeDeletionHook.store(deletion);
}

void setFreeSpaceForTesting(std::uint64_t bytes) noexcept {
  FreeSpace.store(bytes);
  FreeSpaceChosen.store(true);
}

void forgetFreeSpaceForTesting() noexcept {
  FreeSpaceChosen.store(false);
}
