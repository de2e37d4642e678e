#include "package/integrity.h"

#include "common/unique_handles.h"

#include <algorithm>

bool sha256(std::span<const std::uint8_t> bytes, Sha256Digest& digest) {
  UniqueCryptProvider provider;
  if (!CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return false;
  UniqueCryptHash hash;
  if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.put()))
    return false;
  // CryptHashData counts in DWORDs; feed larger inputs in pieces.
  constexpr std::size_t Piece = 1u << 30;
  for (std::size_t pos = 0; pos < bytes.size(); pos += Piece) {
    const auto count = static_cast<DWORD>(std::min(Piece, bytes.size() - pos));
    if (!CryptHashData(hash.get(), bytes.data() + pos, count, 0))
      return false;
  }
  DWORD size = static_cast<DWORD>(digest.size());
  return CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0) &&
         size == digest.size();
}

bool payloadMatchesDigest(HMODULE module, std::span<const std::uint8_t> stored) {
  HRSRC resource = FindResourceW(module, L"PAYLOAD_SHA256", RT_RCDATA);
  if (!resource)
    return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* expected = loaded ? LockResource(loaded) : nullptr;
  Sha256Digest actual;
  if (!expected || SizeofResource(module, resource) != actual.size() || !sha256(stored, actual))
    return false;
  return std::equal(actual.begin(), actual.end(), static_cast<const std::uint8_t*>(expected));
}
