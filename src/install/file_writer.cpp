#include "common/unique_handles.h"
#include "install/install.h"

#include <algorithm>

namespace {

// WriteFile takes a 32-bit count; 1 GiB pieces keep every call well inside it.
constexpr std::uint64_t WritePieceSize = 0x40000000;

bool writeAll(HANDLE file, const std::uint8_t* data, std::uint64_t count) {
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(std::min(count, WritePieceSize));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written != piece)
      return false;
    data += piece;
    count -= piece;
  }
  return true;
}

} // namespace

bool writeFileReplacing(const std::wstring& path, const std::uint8_t* data, std::uint64_t count) {
  // A sibling in the same folder, so the final move is a rename on one volume.
  const std::wstring temporary = path + L".new";
  bool written;
  {
    // Share mode 0: nobody else opens the file while it is being written.
    UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
      return false;
    written = writeAll(file.get(), data, count);
  }
  if (written && MoveFileExW(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  (void)DeleteFileW(temporary.c_str());
  return false;
}
