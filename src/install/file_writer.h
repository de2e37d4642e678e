// One file of the package written into place through a ".new" sibling.
#pragma once

#include "common/unique_handles.h"

#include <cstdint>
#include <string>

// Writes `count` bytes from `data` to `path` through a ".new" sibling that
// then replaces the target. Returns 0 (ERROR_SUCCESS) when `path` holds
// exactly these bytes; otherwise the Windows error of the call that failed,
// with the target as it was and no ".new" file left. `data` is not read when
// `count` is 0.
[[nodiscard]] std::uint32_t writeFileReplacing(const std::wstring& path, const std::uint8_t* data,
                                               std::uint64_t count);

// The two halves of writeFileReplacing, for writing ahead of the renames.
// The first writes the ".new" sibling of `path` whole, flushed to the disk,
// and leaves it open (to be renamed through its handle); on failure the
// handle is invalid, no ".new" of its own is left and `error` holds the
// Windows error. `disposition` is CreateFileW's: CREATE_ALWAYS replaces a
// ".new" that is there; with CREATE_NEW such a file is left as it was and
// the error is ERROR_FILE_EXISTS.
[[nodiscard]] UniqueFile writeTemporary(const std::wstring& path, const std::uint8_t* data,
                                        std::uint64_t count, std::uint32_t& error,
                                        DWORD disposition = CREATE_ALWAYS);

// The second renames the open ".new" onto `path`; on failure it deletes it
// through its handle. The handle is closed either way. Returns the Windows
// error, 0 when the file is in place.
[[nodiscard]] std::uint32_t commitTemporary(UniqueFile file, const std::wstring& path);

// Renames the open `file` (opened with DELETE) onto `target`, replacing
// what is there. Returns the Windows error, 0 when it is renamed.
[[nodiscard]] std::uint32_t renameOpenFile(HANDLE file, const std::wstring& target);

// Deletes the open `file` (opened with DELETE) through its handle and closes
// it: never by its name, which another program may have taken by then.
void deleteOpenFile(UniqueFile file);
