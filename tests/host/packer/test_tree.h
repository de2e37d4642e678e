// Scratch folders, file trees and a way to run the knpk binary, for the
// packer's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
// World-readable so that a test can look at it as another user.
struct ScratchDir {
  fs::path path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Creates the file (and its folders) holding exactly `bytes`.
void writeFile(const fs::path& path, std::string_view bytes);
[[nodiscard]] std::string readFile(const fs::path& path);

// Every regular file under `dir` by '/'-separated relative path, with its
// bytes. Symlinks are followed, as the packer does.
[[nodiscard]] std::map<std::string, std::string> readTree(const fs::path& dir);

// Deterministic bytes that LZMS cannot shrink.
[[nodiscard]] std::string noise(std::size_t size, std::uint32_t seed);

[[nodiscard]] std::vector<std::uint8_t> toBytes(std::string_view text);

struct RunResult {
  int exitCode = -1; // -1 when killed by a signal
  std::string out;
  std::string err;
};
// Runs build/knpk with `args`, stdin empty, capturing both outputs.
[[nodiscard]] RunResult runKnpk(const std::vector<std::string>& args);
