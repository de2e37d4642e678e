// A path as the file system compares names: case folded, so that two
// spellings of one file give one key.
#pragma once

#include <string>

[[nodiscard]] std::wstring foldedKey(const std::wstring& path);

// The same of the full path, so that "a\..\b" and "b" meet too.
[[nodiscard]] std::wstring fullFoldedKey(const std::wstring& path);
