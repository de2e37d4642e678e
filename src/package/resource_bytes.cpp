#include "package/resource_bytes.h"

std::span<const std::uint8_t> resourceBytes(HMODULE module, const wchar_t* name) {
  HRSRC resource = FindResourceW(module, name, RT_RCDATA);
  if (!resource)
    return {};
  HGLOBAL loaded = LoadResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes)
    return {};
  return {static_cast<const std::uint8_t*>(bytes), SizeofResource(module, resource)};
}
