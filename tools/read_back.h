// Reading packages back: decoding with the setup's own decoder, judging the
// container as the setup does, and writing its files out.
#pragma once

#include "package/container.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

[[nodiscard]] bool readWholeFile(const std::filesystem::path& path,
                                 std::vector<std::uint8_t>& bytes, std::string& error);

// Decodes a whole buffer-mode LZMS buffer with our decoder. False with a
// one-line reason (no trailing newline) on anything the setup would reject.
[[nodiscard]] bool decompressBuffer(std::span<const std::uint8_t> in,
                                    std::vector<std::uint8_t>& out, std::string& error);

// Checks a decompressed container the way the setup does (structure, then
// the names) and lists its entries. False with the first fault.
[[nodiscard]] bool checkContainer(std::span<const std::uint8_t> container,
                                  std::vector<ContainerEntry>& entries, std::uint64_t& dataOffset,
                                  std::string& error);

// Writes the container's files under `dir`, creating it and the folders the
// names need. `dir` must be empty or absent; nothing is written unless the
// whole container passes checkContainer.
[[nodiscard]] bool extractContainer(std::span<const std::uint8_t> container,
                                    const std::filesystem::path& dir, std::string& error);
