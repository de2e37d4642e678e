// One file of the package written into place.
#pragma once

#include <cstdint>
#include <string>

// Writes `count` bytes from `data` to `path` through a ".new" sibling that
// then replaces the target. Returns 0 (ERROR_SUCCESS) when `path` holds
// exactly these bytes; otherwise the Windows error of the call that failed,
// with the target as it was and no ".new" file left. `data` is not read when
// `count` is 0.
[[nodiscard]] std::uint32_t writeFileReplacing(const std::wstring& path, const std::uint8_t* data,
                                               std::uint64_t count);
