// The switch both programs take for a run without any window.
#pragma once

#include <span>

// True when an argument after the program path is "/S" or "--silent",
// compared whole and ignoring ASCII case. `args` includes the program path.
[[nodiscard]] bool isSilentCommandLine(std::span<wchar_t* const> args) noexcept;

// The arguments of this process, program path included; empty when the
// command line cannot be split. They live until the process ends.
[[nodiscard]] std::span<wchar_t* const> processArguments();
