// The packer's library: turns a folder into a package (a KNPK container
// compressed as a buffer-mode LZMS buffer) and reads packages back. Host-only
// (POSIX); the formats themselves live in src/package.
#pragma once

#include "atomic_output.h"    // output files replaced whole or not at all
#include "container_stream.h" // the container of a folder, streamed into the compressor
#include "entry_names.h"      // which names a package may carry
#include "folder_walk.h"      // which files of a folder are packed
#include "lzms_compress.h"    // the threaded LZMS compressor
#include "read_back.h"        // decoding, checking and extracting packages
