// DLLs the programs load themselves rather than import. Always from the system
// folder: a copy planted beside a downloaded setup must never run.
#pragma once

#include "common/unique_handles.h"

#include <windows.h>

[[nodiscard]] inline UniqueModule loadSystemLibrary(const wchar_t* name) {
  return UniqueModule(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// The function `name` that `module` exports, as `Function`; null when the
// module did not load or has no such export.
template <class Function>
[[nodiscard]] Function exportedFunction(const UniqueModule& module, const char* name) {
  if (!module.valid())
    return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
}
