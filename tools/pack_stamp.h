// The fingerprint of a package's sources, so that a build can run the packer
// every time and only pay for compression when something changed.
#pragma once

#include "folder_walk.h"

#include <filesystem>
#include <string>
#include <vector>

// A text naming everything the package's bytes depend on: every entry's
// name, size and a hash of its bytes, the level, and the packer itself.
[[nodiscard]] bool packStamp(const std::vector<PackFile>& files, unsigned level, std::string& stamp,
                             std::string& error);

// The line that ties a stamp to the package it was written with (size and
// time), so a package changed or removed since does not pass as current.
[[nodiscard]] std::string outputStamp(const std::filesystem::path& package);

// The stamp stored at `path`, or empty when there is none.
[[nodiscard]] std::string readStamp(const std::filesystem::path& path);

[[nodiscard]] bool writeStamp(const std::filesystem::path& path, const std::string& stamp,
                              std::string& error);
