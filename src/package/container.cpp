#include "package/container.h"
#include "package/little_endian.h"

#include <cstring>

bool readContainer(std::span<const std::uint8_t> container, std::vector<ContainerEntry>& entries,
                   std::uint64_t& dataOffset, std::uint64_t& totalSize) {
  const std::uint64_t length = container.size();
  if (length < 8 || std::memcmp(container.data(), ContainerMagic, 4) != 0)
    return false;
  const std::uint64_t count = readLe(container.data() + 4, 4);
  std::uint64_t pos = 8;
  std::uint64_t total = 0;
  entries.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Every test is phrased as "what is left", so no sum can wrap.
    if (length - pos < 4)
      return false;
    const std::uint64_t nameLength = readLe(container.data() + pos, 4);
    if (nameLength >= 0x80000000u || length - pos - 4 < nameLength + 8)
      return false;
    const auto* name = reinterpret_cast<const char*>(container.data() + pos + 4);
    const std::uint64_t size = readLe(container.data() + pos + 4 + nameLength, 8);
    if (size > length - total)
      return false;
    entries.push_back({std::string_view(name, nameLength), size});
    total += size;
    pos += 4 + nameLength + 8;
  }
  if (total > length - pos || pos + total != length)
    return false;
  dataOffset = pos;
  totalSize = total;
  return true;
}

std::vector<std::uint8_t> makeContainerHeader(const std::vector<ContainerFile>& files) {
  std::vector<std::uint8_t> out(ContainerMagic, ContainerMagic + 4);
  appendLe(out, files.size(), 4);
  for (const ContainerFile& file : files) {
    appendLe(out, file.name.size(), 4);
    out.insert(out.end(), file.name.begin(), file.name.end());
    appendLe(out, file.size, 8);
  }
  return out;
}

namespace {

// In these blocks upper and lower case alternate, each small letter just
// after its capital: the capitals are the even code points when
// `capitalEven`, the odd ones otherwise.
struct PairedRange {
  char32_t first, last;
  bool capitalEven;
};
constexpr PairedRange PairedRanges[] = {
    {0x100, 0x12F, true},  {0x132, 0x137, true},   {0x139, 0x148, false},  {0x14A, 0x177, true},
    {0x179, 0x17E, false}, {0x460, 0x481, true},   {0x48A, 0x4BF, true},   {0x4C1, 0x4CE, false},
    {0x4D0, 0x52F, true},  {0x1E00, 0x1E95, true}, {0x1EA0, 0x1EFF, true},
};

// Blocks whose small letters sit at a fixed distance above the capitals.
struct ShiftedRange {
  char32_t first, last; // the small letters
  char32_t shift;
};
constexpr ShiftedRange ShiftedRanges[] = {
    {U'a', U'z', 0x20},   {0xE0, 0xF6, 0x20},   {0xF8, 0xFE, 0x20},     {0x3AD, 0x3AF, 0x25},
    {0x3B1, 0x3C1, 0x20}, {0x3C3, 0x3CB, 0x20}, {0x3CD, 0x3CE, 0x3F},   {0x430, 0x44F, 0x20},
    {0x450, 0x45F, 0x50}, {0x561, 0x586, 0x30}, {0xFF41, 0xFF5A, 0x20},
};

} // namespace

char32_t foldNameCharacter(char32_t c) noexcept {
  for (const ShiftedRange& range : ShiftedRanges)
    if (c >= range.first && c <= range.last)
      return c - range.shift;
  for (const PairedRange& range : PairedRanges)
    if (c >= range.first && c <= range.last)
      return ((c & 1) == 0) == range.capitalEven ? c : c - 1; // small = capital + 1
  switch (c) {
  case 0xFF:
    return 0x178;
  case 0x3AC:
    return 0x386;
  case 0x3C2: // final sigma
    return 0x3A3;
  case 0x3CC:
    return 0x38C;
  case 0x4CF:
    return 0x4C0;
  default:
    return c;
  }
}
