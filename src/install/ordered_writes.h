// Writing many files at once: each file's ".new" sibling is written on one of
// several threads, and the renames onto the targets happen in order on the
// calling thread, so that what a failure leaves is what a file-by-file
// install would leave.
#pragma once

#include "common/function_ref.h"
#include "install/file_switch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How many threads write at most, the calling one included, when no test
// forces a number (hookWriterCount): the cores, up to a cap past which the
// threads only queue for the same file system.
[[nodiscard]] unsigned writerCount() noexcept;

// Writes `files` in order, each through its ".new" and then switched into
// place (switchOne: its old version aside, then gone), one after another,
// with up to `writers` threads writing ".new" siblings ahead of the renames.
// `admit` is called on the calling thread, in order, before file i is first
// written by anyone (to make its folder); `committed` on the calling thread,
// in order, once file i is in place. Returns files.size() when every file is
// in place; otherwise the index of the first file, in order, that could not
// be written, with the Windows error of its failing call in `error`: the
// files before it are in place, it is as it was, the files after it are
// untouched, and no ".new" sibling of it or of any later file is left but
// those that were there before the call (a writer ahead writes only a ".new"
// it creates; one that is there is replaced at its file's own turn). When
// two files share a target (the later wins), or one's target is the other's
// ".new", the later one is written only after the earlier one is in place.
// The decisions are write_plan.h's and the loop is write_loop.h's; this
// gives that loop Windows files and threads.
[[nodiscard]] std::size_t writeFilesInOrder(const std::vector<FileToWrite>& files,
                                            const std::wstring& installDir, unsigned writers,
                                            FunctionRef<void(std::size_t)> admit,
                                            FunctionRef<void(std::size_t)> committed,
                                            std::uint32_t& error);
