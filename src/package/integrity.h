// The package's own integrity check, outside the container format: the build
// writes the SHA-256 of the stored "PAYLOAD" bytes into a resource of its own,
// "PAYLOAD_SHA256", and the setup compares before it decompresses anything.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of `bytes` through the system's bcrypt.dll, loaded from the system
// folder only. False when the platform cannot hash.
[[nodiscard]] bool sha256(std::span<const std::uint8_t> bytes, Sha256Digest& digest);

// True when `module` (null: the executable) carries a "PAYLOAD_SHA256"
// resource of exactly 32 bytes equal to the SHA-256 of `stored`.
[[nodiscard]] bool payloadMatchesDigest(HMODULE module, std::span<const std::uint8_t> stored);
