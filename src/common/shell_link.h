// Shell link files (.lnk) read back with the shell's own parser.
#pragma once

#include <string>

// The path the link file at `linkPath` leads to, as stored in it; empty when
// the file is missing, is not a link, or holds no path. COM must be
// initialised on this thread.
[[nodiscard]] std::wstring linkTarget(const std::wstring& linkPath);
