// The bytes of a resource the build put into an executable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

// The RT_RCDATA resource `name` of `module` (null: the executable), as the
// module maps it: valid while the module stays loaded. Empty when there is
// none or it cannot be loaded.
[[nodiscard]] std::span<const std::uint8_t> resourceBytes(HMODULE module, const wchar_t* name);
