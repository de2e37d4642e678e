// The container of a folder's files as a stream: header, then each file's
// bytes, read as the compressor asks for them, never held whole in memory.
#pragma once

#include "folder_walk.h"
#include "lzms_compress.h"

#include <cstdint>
#include <string>
#include <vector>

// Size of the container that `files` make.
[[nodiscard]] std::uint64_t containerSize(const std::vector<PackFile>& files);

// Streams the container of `files` (reading them in order) through
// compressLzmsStream. Fails naming a file that cannot be read or whose size
// changed since it was collected.
[[nodiscard]] bool writePackage(const std::vector<PackFile>& files, const WriteOutput& write,
                                const CompressOptions& options, std::string& error);
