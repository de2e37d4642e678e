// Another setup's package read in this process: the install routine and
// loadPackage take the PAYLOAD of a setup copy the test made, not the one of
// the test's own executable.
#pragma once

#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "install/install.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// While one lives, the package is the one of the setup at `setup` (loaded as
// data, never run); once it goes, the executable's own again.
class PackageFromSetup {
public:
  explicit PackageFromSetup(const std::wstring& setup)
      : module_(LoadLibraryExW(setup.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    setPackageModuleForTesting(module_.get());
  }
  ~PackageFromSetup() { setPackageModuleForTesting(nullptr); }
  PackageFromSetup(const PackageFromSetup&) = delete;
  PackageFromSetup& operator=(const PackageFromSetup&) = delete;

  // False when the file could not be loaded: the executable's own package
  // is read instead.
  [[nodiscard]] bool loaded() const { return module_.valid(); }

private:
  UniqueModule module_;
};

struct InstallFromSetup {
  bool loaded = false; // the setup could be loaded as a package
  bool installed = false;
  std::wstring error;        // the install's message when it failed
  std::int32_t progress = 0; // where the progress stood at its end
};

// The install routine run once in this process on the package of the setup
// at `setup`.
inline InstallFromSetup installFromSetup(const std::wstring& setup) {
  const PackageFromSetup package(setup);
  InstallFromSetup run;
  run.loaded = package.loaded();
  std::atomic<std::int32_t> progress{0};
  run.installed = runInstall(progress, run.error);
  run.progress = progress.load();
  return run;
}
