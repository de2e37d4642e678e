// The package embedded in the setup: the "PAYLOAD" resource, decompressed
// whole into memory, and the list of files it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Bytes that a resize leaves as they are: the decompressor overwrites the
// whole package at once, so zero-filling it first would be a wasted pass over
// hundreds of MB.
template <class T> struct UninitializedAllocator : std::allocator<T> {
  template <class U> struct rebind { using other = UninitializedAllocator<U>; };
  UninitializedAllocator() = default;
  template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The decompressed package.
using PackageBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// One file of the package.
struct PackageEntry {
  std::wstring path; // relative to the install directory, backslashes
  std::uint64_t size = 0;
};

// Finds the "PAYLOAD" resource, checks it against the digest the build
// stored beside it (see integrity.h) and decompresses it into `package`
// (empty on entry). True when `package` holds exactly the size the
// decompressor reported. Uses cabinet.dll's Compression API from the system
// folder first; where it is missing or reports another size than the
// buffer's header, or refuses the package, or makes of it something that is
// not a whole container, the built-in LZMS decoder decides.
[[nodiscard]] bool loadPackage(PackageBytes& package);

// The same; on false, `refusedBytes` is the size of the buffer the system
// could not allocate for the decompressed package (a package too large for
// the memory left), 0 for every other failure (a damaged package).
[[nodiscard]] bool loadPackage(PackageBytes& package, std::uint64_t& refusedBytes);

// Validates the container and lists its entries in container order. On
// false the container is damaged and the outputs mean nothing.
[[nodiscard]] bool parsePackage(std::span<const std::uint8_t> container,
                                std::vector<PackageEntry>& entries, std::uint64_t& dataOffset,
                                std::uint64_t& totalSize);
