#include "install/file_writer.h"

#include "common/new_sibling.h"
#include "common/test_hooks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// WriteFile takes a 32-bit count; 1 GiB pieces keep every call well inside it.
constexpr std::uint64_t WritePieceSize = 0x40000000;

// The Windows error of the write that failed; ERROR_SUCCESS when all went.
DWORD writeAll(HANDLE file, const std::uint8_t* data, std::uint64_t count) {
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(std::min(count, WritePieceSize));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr))
      return GetLastError();
    if (written != piece)
      return ERROR_DISK_FULL; // a short write to a file: no room for the rest
    data += piece;
    count -= piece;
  }
  return ERROR_SUCCESS;
}

} // namespace

// Through the handle only the target's name is looked up; a move by names
// looks both up again, the target more than once, and over thousands of
// small files that costs more than writing them.
std::uint32_t renameOpenFile(HANDLE file, const std::wstring& target, bool replace) {
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return GetLastError();
  return ERROR_SUCCESS;
}

void deleteOpenFile(UniqueFile file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
}

UniqueFile writeTemporary(const std::wstring& path, const std::uint8_t* data, std::uint64_t count,
                          std::uint32_t& error, DWORD disposition, bool flush) {
  const std::wstring temporary = newSibling(path);
  // Share mode 0: nobody else opens the file while it is being written.
  // DELETE lets the same handle rename it into place.
  UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = GetLastError();
    return file;
  }
  error = writeAll(file.get(), data, count);
  // The bytes reach the disk before the name does: a power cut leaves each
  // file old or wholly new, never a new name over data still in the cache.
  // Flushed here, on the thread that wrote them, so that the writers ahead
  // wait for the disk side by side instead of the renames one by one.
  if (error == ERROR_SUCCESS && flush && !FlushFileBuffers(file.get()))
    error = GetLastError();
  if (error != ERROR_SUCCESS) {
    deleteOpenFile(std::move(file));
    hookWriteFailed(path.c_str());
  }
  return file;
}
