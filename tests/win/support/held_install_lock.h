// The install lock held by "another run": a thread of this process takes it
// and keeps it until the holder goes, as a setup or an uninstaller would.
#pragma once

#include "common/install_lock.h"
#include "common/unique_handles.h"

#include <gtest/gtest.h>

#include <thread>

class HeldInstallLock {
public:
  HeldInstallLock() {
    thread_ = std::thread([this] {
      const InstallLock lock;
      EXPECT_TRUE(lock.held());
      SetEvent(taken_.get());
      WaitForSingleObject(release_.get(), INFINITE);
    });
    WaitForSingleObject(taken_.get(), INFINITE);
  }
  ~HeldInstallLock() {
    SetEvent(release_.get());
    thread_.join();
  }
  HeldInstallLock(const HeldInstallLock&) = delete;
  HeldInstallLock& operator=(const HeldInstallLock&) = delete;

private:
  UniqueHandle release_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle taken_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread_;
};
