// Writing every file's ".new" first, on several threads, and only then
// switching them all into place in package order (switch_loop.h), so that a
// stop before the switch leaves the installed version whole and a switch
// that cannot finish is undone.
#pragma once

#include "common/function_ref.h"
#include "install/file_switch.h"
#include "install/switch_loop.h"

#include <cstddef>
#include <string>
#include <vector>

// Stages `files` below `installDir` with up to `writers` threads (the
// calling one included), each ".new" flushed and kept open without sharing
// until the switch, then switches them. `written(i)` is called once file i's
// ".new" is written, one call at a time, on any of the threads. Every
// folder the files need is made first, on the calling thread. The outcome's
// `failed` is files.size() when every file is in place; otherwise that file
// could not be written or switched, no ".new" of this run is left, the
// folders this run made are gone again where empty, and (when `undone`)
// every file is as it was.
[[nodiscard]] SwitchOutcome writeAllThenSwitch(const std::vector<FileToWrite>& files,
                                               const std::wstring& installDir, unsigned writers,
                                               FunctionRef<void(std::size_t)> written);
