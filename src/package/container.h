// The "KNPK" package container: its layout, the names it accepts, and a
// reader/writer shared by the setup and the packer. Portable C++.
//
// Layout (little-endian, no padding): "KNPK", u32 entry count, then per entry
// u32 name length, UTF-8 name, u64 data size; then every entry's data back to
// back in header order. The container ends exactly where the last data ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char ContainerMagic[4] = {'K', 'N', 'P', 'K'};

// One entry header as stored: the name still UTF-8 with '/' separators.
struct ContainerEntry {
  std::string_view name; // points into the container
  std::uint64_t size = 0;
};

// Checks the structure (magic, headers inside the container, sizes closing
// the container exactly, no arithmetic wrap) and lists the entry headers.
// Names are not judged here; see isAcceptedEntryName.
[[nodiscard]] bool readContainer(std::span<const std::uint8_t> container,
                                 std::vector<ContainerEntry>& entries, std::uint64_t& dataOffset,
                                 std::uint64_t& totalSize);

// The setup's name rules, in its order: not empty, no "..", no leading '/',
// no ':'. Works on UTF-8 bytes and on UTF-16 units alike, since every rule is
// about ASCII characters.
template <class Char> [[nodiscard]] bool isAcceptedEntryName(std::basic_string_view<Char> name) {
  if (name.empty())
    return false;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i - 1] == Char('.') && name[i] == Char('.'))
      return false;
  if (name.front() == Char('/'))
    return false;
  return name.find(Char(':')) == std::basic_string_view<Char>::npos;
}

// Serialises the header table (magic, count, entry headers) for entries whose
// data will follow in the same order.
struct ContainerFile {
  std::string name; // UTF-8, '/' separators
  std::uint64_t size = 0;
};
[[nodiscard]] std::vector<std::uint8_t>
makeContainerHeader(const std::vector<ContainerFile>& files);
