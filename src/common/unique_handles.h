// One small move-only owner per kind of OS resource, so every path that
// leaves a scope releases what it opened.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <utility>

template <class Traits> class UniqueResource {
public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  [[nodiscard]] bool valid() const noexcept { return value_ != Traits::invalid(); }
  // Lends the value; the owner keeps it.
  [[nodiscard]] Type get() const noexcept { return value_; }
  // For out-parameters: releases the current value first.
  [[nodiscard]] Type* put() noexcept {
    reset();
    return &value_;
  }
  Type release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(Type value = Traits::invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::invalid())
      Traits::close(old);
  }

private:
  Type value_ = Traits::invalid();
};

struct FileHandleTraits { // CreateFileW: INVALID_HANDLE_VALUE means none
  using Type = HANDLE;
  static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Type h) noexcept { (void)CloseHandle(h); }
};
struct KernelHandleTraits { // mutexes, processes, threads: null means none
  using Type = HANDLE;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type h) noexcept { (void)CloseHandle(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type h) noexcept { (void)RegCloseKey(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Type h) noexcept { (void)FindClose(h); }
};
struct ModuleTraits {
  using Type = HMODULE;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type h) noexcept { (void)FreeLibrary(h); }
};
struct CoTaskMemStringTraits {
  using Type = PWSTR;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type p) noexcept { CoTaskMemFree(p); }
};

// What the system allocates for the caller with LocalAlloc (argument arrays,
// SIDs and security descriptors as text or binary), of any pointer type.
template <class Pointer> struct LocalMemoryTraits {
  using Type = Pointer;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type p) noexcept { (void)LocalFree(p); }
};
struct SidTraits { // AllocateAndInitializeSid
  using Type = PSID;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type p) noexcept { (void)FreeSid(p); }
};

using UniqueFile = UniqueResource<FileHandleTraits>;
using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueFind = UniqueResource<FindHandleTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueCoTaskMemString = UniqueResource<CoTaskMemStringTraits>;
template <class Pointer> using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<Pointer>>;
using UniqueSid = UniqueResource<SidTraits>;

// A COM interface pointer: Release on every path. Filled as
// `IID_PPV_ARGS(owner.put())`, which takes the interface's id from the
// owner's own type, so an id never names another interface than its slot.
template <class Interface> struct ComPtrTraits {
  using Type = Interface*;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type p) noexcept { p->Release(); }
};
template <class Interface> using ComPtr = UniqueResource<ComPtrTraits<Interface>>;

// A COM apartment entered on this thread; left again when the owner goes.
// Only an entry that succeeded is left: every success code (S_FALSE too, for
// a thread already in the apartment, which counts its entries) is matched by
// one CoUninitialize; a failure (a thread in another kind of apartment) has
// nothing to match.
class ComApartment {
public:
  ComApartment() noexcept
      : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (entered_)
      CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

private:
  bool entered_;
};
