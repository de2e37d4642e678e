#include "package/integrity.h"

#include "common/system_library.h"
#include "package/resource_bytes.h"

#include <bcrypt.h>

#include <algorithm>
#include <memory>

namespace {

using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                       PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

struct AlgorithmCloser {
  CloseAlgorithmFn close;
  void operator()(void* algorithm) const noexcept { (void)close(algorithm, 0); }
};
struct HashDestroyer {
  DestroyHashFn destroy;
  void operator()(void* hash) const noexcept { (void)destroy(hash); }
};

} // namespace

bool sha256(std::span<const std::uint8_t> bytes, Sha256Digest& digest) {
  // Not imported: bcrypt.dll is not one of the DLLs Windows always takes from
  // the system folder. (The older CryptoAPI needs no such care but takes some
  // 50 ms to start its provider, on every install.)
  const UniqueModule bcrypt = loadSystemLibrary(L"bcrypt.dll");
  const auto openAlgorithm =
      exportedFunction<OpenAlgorithmFn>(bcrypt, "BCryptOpenAlgorithmProvider");
  const auto closeAlgorithm =
      exportedFunction<CloseAlgorithmFn>(bcrypt, "BCryptCloseAlgorithmProvider");
  const auto createHash = exportedFunction<CreateHashFn>(bcrypt, "BCryptCreateHash");
  const auto hashData = exportedFunction<HashDataFn>(bcrypt, "BCryptHashData");
  const auto finishHash = exportedFunction<FinishHashFn>(bcrypt, "BCryptFinishHash");
  const auto destroyHash = exportedFunction<DestroyHashFn>(bcrypt, "BCryptDestroyHash");
  if (!openAlgorithm || !closeAlgorithm || !createHash || !hashData || !finishHash || !destroyHash)
    return false;

  BCRYPT_ALG_HANDLE algorithmHandle = nullptr;
  if (!BCRYPT_SUCCESS(openAlgorithm(&algorithmHandle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return false;
  const std::unique_ptr<void, AlgorithmCloser> algorithm(algorithmHandle, {closeAlgorithm});
  BCRYPT_HASH_HANDLE hashHandle = nullptr;
  if (!BCRYPT_SUCCESS(createHash(algorithm.get(), &hashHandle, nullptr, 0, nullptr, 0, 0)))
    return false;
  const std::unique_ptr<void, HashDestroyer> hash(hashHandle, {destroyHash});
  // The count is a ULONG; feed larger inputs in pieces.
  constexpr std::size_t Piece = 1u << 30;
  for (std::size_t pos = 0; pos < bytes.size(); pos += Piece) {
    const auto count = static_cast<ULONG>(std::min(Piece, bytes.size() - pos));
    // The API takes PUCHAR; it only reads.
    if (!BCRYPT_SUCCESS(hashData(hash.get(), const_cast<PUCHAR>(bytes.data() + pos), count, 0)))
      return false;
  }
  return BCRYPT_SUCCESS(
      finishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
}

bool payloadMatchesDigest(HMODULE module, std::span<const std::uint8_t> stored) {
  const std::span<const std::uint8_t> expected = resourceBytes(module, L"PAYLOAD_SHA256");
  Sha256Digest actual;
  if (expected.size() != actual.size() || !sha256(stored, actual))
    return false;
  return std::equal(actual.begin(), actual.end(), expected.begin());
}
