// The "KNPK" package container: its layout, the names it accepts, and a
// reader/writer shared by the setup and the packer. Portable C++.
//
// Layout (little-endian, no padding): "KNPK", u32 entry count, then per entry
// u32 name length, UTF-8 name, u64 data size; then every entry's data back to
// back in header order. The container ends exactly where the last data ends.
#pragma once

#include "common/new_sibling.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

inline constexpr char ContainerMagic[4] = {'K', 'N', 'P', 'K'};

// One entry header as stored: the name still UTF-8 with '/' separators.
struct ContainerEntry {
  std::string_view name; // points into the container
  std::uint64_t size = 0;
};

// Checks the structure (magic, headers inside the container, sizes closing
// the container exactly, no arithmetic wrap) and lists the entry headers.
// Names are not judged here; see findPackageNameFault.
[[nodiscard]] bool readContainer(std::span<const std::uint8_t> container,
                                 std::vector<ContainerEntry>& entries, std::uint64_t& dataOffset,
                                 std::uint64_t& totalSize);

// Why the setup refuses an entry name. One rule for both sides: the setup
// only asks whether there is a fault, the packer says which.
enum class NameFault {
  None,
  Empty,
  DotDot,           // ".." anywhere, a whole component or not
  LeadingSlash,     // '/' first: an absolute path
  Colon,            // a drive prefix or a stream name
  ControlCharacter, // U+0000..U+001F: a NUL would cut the path and its ".new" sibling short
  TemporaryClash,   // another entry's path plus ".new": the setup writes that file through it
};

// One name's fault, tested in this order: empty, "..", leading '/', ':',
// control characters. Works on UTF-8 bytes and on UTF-16 or UTF-32 units
// alike, since every rule is about ASCII characters.
template <class Char> [[nodiscard]] NameFault entryNameFault(std::basic_string_view<Char> name) {
  if (name.empty())
    return NameFault::Empty;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i - 1] == Char('.') && name[i] == Char('.'))
      return NameFault::DotDot;
  if (name.front() == Char('/'))
    return NameFault::LeadingSlash;
  if (name.find(Char(':')) != std::basic_string_view<Char>::npos)
    return NameFault::Colon;
  for (const Char c : name)
    if (static_cast<std::make_unsigned_t<Char>>(c) < 0x20)
      return NameFault::ControlCharacter;
  return NameFault::None;
}

// A code point as Windows compares file names: simple case mapping to upper
// case for Latin, Greek, Cyrillic, Armenian and full-width Latin, which
// covers the names our products ship. Other characters compare as they are.
[[nodiscard]] char32_t foldNameCharacter(char32_t c) noexcept;

// The first fault of a whole package's names (UTF-16 or UTF-32, decoded from
// the container), in container order: each name by entryNameFault, then a
// name that equals the path plus ".new" of an entry after it, without regard
// to case and separator ('/' or '\'): the setup writes every file through
// such a sibling, so the later entry would truncate the earlier one's file
// and rename it away. The other order is harmless: the sibling is renamed
// into place before the entry of that name is written.
struct PackageNameFault {
  NameFault fault = NameFault::None;
  std::size_t entry = 0; // index of the faulty name
  std::size_t other = 0; // TemporaryClash: the later entry whose sibling it is
};
template <class Char>
[[nodiscard]] PackageNameFault
findPackageNameFault(std::span<const std::basic_string<Char>> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (const NameFault fault = entryNameFault(std::basic_string_view<Char>(names[i]));
        fault != NameFault::None)
      return {fault, i, 0};
  // Compared as the file system would: one separator, one case.
  std::vector<std::u32string> folded(names.size());
  std::map<std::u32string_view, std::size_t> byName;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const Char c : names[i])
      folded[i].push_back(c == Char('/') ? U'\\' : foldNameCharacter(static_cast<char32_t>(c)));
    byName[folded[i]] = i; // the last of equal names
  }
  std::u32string sibling;
  for (const wchar_t c : NewSiblingSuffix)
    sibling.push_back(foldNameCharacter(static_cast<char32_t>(c)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::u32string_view name = folded[i];
    if (!name.ends_with(sibling))
      continue;
    if (const auto found = byName.find(name.substr(0, name.size() - sibling.size()));
        found != byName.end() && found->second > i)
      return {NameFault::TemporaryClash, i, found->second};
  }
  return {};
}

// Serialises the header table (magic, count, entry headers) for entries whose
// data will follow in the same order.
struct ContainerFile {
  std::string name; // UTF-8, '/' separators
  std::uint64_t size = 0;
};
[[nodiscard]] std::vector<std::uint8_t>
makeContainerHeader(const std::vector<ContainerFile>& files);
