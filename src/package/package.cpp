#include "package/package.h"

#include "common/system_library.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "package/container.h"
#include "package/integrity.h"
#include "package/little_endian.h"
#include "package/lzms.h"
#include "package/resource_bytes.h"

#include <compressapi.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// The three Compression API calls, served either by cabinet.dll or by the
// built-in decoder with the same contract.
struct DecompressorApi {
  decltype(&::CreateDecompressor) create = nullptr;
  decltype(&::Decompress) decompress = nullptr;
  decltype(&::CloseDecompressor) close = nullptr;
};

BOOL WINAPI builtinCreateDecompressor(DWORD algorithm, PCOMPRESS_ALLOCATION_ROUTINES,
                                      PDECOMPRESSOR_HANDLE handle) {
  if (algorithm != COMPRESS_ALGORITHM_LZMS || !handle)
    return FALSE;
  *handle = reinterpret_cast<DECOMPRESSOR_HANDLE>(1); // stateless: any non-null value
  return TRUE;
}

BOOL WINAPI builtinDecompress(DECOMPRESSOR_HANDLE, PVOID compressed, SIZE_T compressedSize,
                              PVOID out, SIZE_T outSize, PSIZE_T produced) {
  const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(compressed),
                                         compressedSize);
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(in, header) || !lzmsBufferHasRoomForChunks(in, header)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (produced)
    *produced = static_cast<SIZE_T>(header.totalSize);
  if (!out || outSize < header.totalSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const std::span<std::uint8_t> whole(static_cast<std::uint8_t*>(out),
                                      static_cast<std::size_t>(header.totalSize));
  if (!decompressLzmsBuffer(in, whole)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI builtinCloseDecompressor(DECOMPRESSOR_HANDLE) {
  return TRUE;
}

constexpr DecompressorApi BuiltinApi{builtinCreateDecompressor, builtinDecompress,
                                     builtinCloseDecompressor};

// The total the buffer's header declares, or 0 when it has no such header.
std::uint64_t declaredTotal(std::span<const std::uint8_t> in) {
  if (in.size() < LzmsBufferHeaderSize)
    return 0;
  return readLe(in.data() + 8, 8);
}

// The decompressed size `api` reports for `in`; 0 when it reports none. The
// call's own result is not examined: without a buffer it "fails" by design.
SIZE_T reportedSize(const DecompressorApi& api, std::span<const std::uint8_t> in) {
  DECOMPRESSOR_HANDLE handle = nullptr;
  if (!api.create(COMPRESS_ALGORITHM_LZMS, nullptr, &handle))
    return 0;
  SIZE_T size = 0;
  (void)api.decompress(handle, const_cast<std::uint8_t*>(in.data()), in.size(), nullptr, 0, &size);
  (void)api.close(handle);
  return size;
}

DecompressorApi platformApi(const UniqueModule& cabinet) {
  DecompressorApi api;
  api.create = exportedFunction<decltype(api.create)>(cabinet, "CreateDecompressor");
  api.decompress = exportedFunction<decltype(api.decompress)>(cabinet, "Decompress");
  api.close = exportedFunction<decltype(api.close)>(cabinet, "CloseDecompressor");
  return api;
}

// Decompresses `in` into the whole of `package`: true when `api` says it
// succeeded and produced exactly that many bytes.
bool decodeWhole(const DecompressorApi& api, std::span<const std::uint8_t> in,
                 PackageBytes& package) {
  DECOMPRESSOR_HANDLE handle = nullptr;
  if (!api.create(COMPRESS_ALGORITHM_LZMS, nullptr, &handle))
    return false;
  auto* data = const_cast<std::uint8_t*>(in.data()); // the API takes PVOID; it only reads
  SIZE_T produced = 0;
  const bool ok =
      api.decompress(handle, data, in.size(), package.data(), package.size(), &produced) &&
      produced == package.size();
  (void)api.close(handle);
  return ok;
}

// Whether the decompressed bytes pass every check of the container.
bool holdsPackage(const PackageBytes& package) {
  std::vector<PackageEntry> entries;
  std::uint64_t dataOffset = 0, totalSize = 0;
  return parsePackage(package, entries, dataOffset, totalSize);
}

bool resizeExactly(PackageBytes& buffer, SIZE_T size) {
  // A size no buffer can be allocated for is a failure, not a crash.
  if (hookRefusePackageBuffer())
    return false;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// The stored "PAYLOAD" bytes, in place; false when there are none, or when
// they are not the bytes the build signed off.
bool storedPayload(std::span<const std::uint8_t>& in) {
  // Null: the executable's own resource.
  const auto module = static_cast<HMODULE>(hookPackageModule());
  in = resourceBytes(module, L"PAYLOAD");
  if (in.empty())
    return false;
  // A damaged download is refused before the decoder sees a single byte.
  return payloadMatchesDigest(module, in);
}

} // namespace

bool loadPackage(PackageBytes& package) {
  std::uint64_t refusedBytes = 0;
  return loadPackage(package, refusedBytes);
}

bool loadPackage(PackageBytes& package, std::uint64_t& refusedBytes) {
  refusedBytes = 0;
  std::span<const std::uint8_t> in;
  if (!storedPayload(in))
    return false;

  const UniqueModule cabinet = loadSystemLibrary(L"cabinet.dll");
  DecompressorApi api = platformApi(cabinet);
  SIZE_T size = api.create && api.decompress && api.close ? reportedSize(api, in) : 0;
  // Some Wine versions export the three functions as stubs that copy the
  // input through; their size query then reports the compressed size. The
  // platform is trusted only when it reports what the header declares.
  const bool platform = size != 0 && size == declaredTotal(in);
  if (!platform) {
    api = BuiltinApi;
    size = reportedSize(api, in);
  }
  if (size == 0)
    return false;
  // The size passed the digest, so it is the package's own: no room for it
  // is the machine's memory, not damage.
  if (!resizeExactly(package, size)) {
    refusedBytes = size;
    return false;
  }
  if (decodeWhole(api, in, package) && (!platform || holdsPackage(package)))
    return true;
  // The bytes are the ones the build signed off, and our own decoder reads
  // them: a platform decoder that refuses them, or makes something else of
  // them, is not the last word on whether the package is damaged.
  return platform && decodeWhole(BuiltinApi, in, package);
}

bool parsePackage(std::span<const std::uint8_t> container, std::vector<PackageEntry>& entries,
                  std::uint64_t& dataOffset, std::uint64_t& totalSize) {
  std::vector<ContainerEntry> headers;
  if (!readContainer(container, headers, dataOffset, totalSize))
    return false;
  std::vector<std::wstring> names;
  names.reserve(headers.size());
  for (const ContainerEntry& header : headers) {
    // Invalid UTF-8 becomes replacement characters (no flags), never an error.
    const int length = static_cast<int>(header.name.size());
    std::wstring& name = names.emplace_back();
    if (length > 0) {
      const int units = MultiByteToWideChar(CP_UTF8, 0, header.name.data(), length, nullptr, 0);
      name.resize(static_cast<std::size_t>(units));
      (void)MultiByteToWideChar(CP_UTF8, 0, header.name.data(), length, name.data(), units);
    }
  }
  // The names are judged as converted, since that is what reaches the disk.
  if (findPackageNameFault(std::span<const std::wstring>(names)).fault != NameFault::None)
    return false;
  entries.clear();
  entries.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::replace(names[i].begin(), names[i].end(), L'/', L'\\');
    entries.push_back({std::move(names[i]), headers[i].size});
  }
  return true;
}
