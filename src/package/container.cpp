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
