// One file of the package written into place through a ".new" sibling.
#pragma once

#include "common/unique_handles.h"

#include <cstdint>
#include <string>

// Writes the ".new" sibling of `path` whole (`count` bytes from `data`,
// not read when `count` is 0), flushed to the disk unless `flush` is false
// (its writer then flushes it before it is renamed), and leaves it open
// without sharing (to be renamed through its handle, and so that nobody else
// changes it before then); on failure the handle is invalid, no ".new" of
// its own is left and `error` holds the Windows error. `disposition` is
// CreateFileW's: CREATE_ALWAYS replaces a ".new" that is there; with
// CREATE_NEW such a file is left as it was and the error is
// ERROR_FILE_EXISTS.
[[nodiscard]] UniqueFile writeTemporary(const std::wstring& path, const std::uint8_t* data,
                                        std::uint64_t count, std::uint32_t& error,
                                        DWORD disposition = CREATE_ALWAYS, bool flush = true);

// Renames the open `file` (opened with DELETE) onto `target`, replacing
// what is there when `replace`, else only onto a free name. Returns the
// Windows error, 0 when it is renamed.
[[nodiscard]] std::uint32_t renameOpenFile(HANDLE file, const std::wstring& target,
                                           bool replace = true);

// Deletes the open `file` (opened with DELETE) through its handle and closes
// it: never by its name, which another program may have taken by then.
void deleteOpenFile(UniqueFile file);
