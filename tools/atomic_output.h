// Writing an output file whole or not at all, even when the packer is
// interrupted.
#pragma once

#include "lzms_compress.h"

#include <filesystem>
#include <functional>
#include <string>

// Creates `out` through a temporary sibling that is fsynced and renamed over
// it, so `out` is either the old file or the complete new one. `produce` gets
// a writer into the temporary file. On failure (or SIGINT/SIGTERM/SIGHUP)
// the temporary file is removed.
[[nodiscard]] bool writeFileAtomically(
    const std::filesystem::path& out,
    const std::function<bool(const WriteOutput& write, std::string& error)>& produce,
    std::string& error);
