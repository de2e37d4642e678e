// A callable lent for the length of one call: typed at both ends, no copy,
// no allocation, one indirect call (std::function would bring its
// machinery into every program for the sake of a plain callback).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

template <class Signature> class FunctionRef;

// What a FunctionRef<Result(Args...)> may lend: anything callable so, but
// another FunctionRef, which is copied instead.
template <class Callable, class Ref, class Result, class... Args>
concept LendableAs = !std::same_as<std::remove_cvref_t<Callable>, Ref> &&
                     std::is_invocable_r_v<Result, Callable&, Args...>;

template <class Result, class... Args> class FunctionRef<Result(Args...)> {
public:
  // Lends `callable`, which must outlive every call through this. Implicit,
  // so that a lambda passes as it is.
  template <LendableAs<FunctionRef, Result, Args...> Callable>
  FunctionRef(Callable&& callable) noexcept
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* lent, Args... args) -> Result {
          return std::invoke(*static_cast<std::remove_reference_t<Callable>*>(lent),
                             std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

private:
  void* callable_;
  Result (*call_)(void*, Args...);
};
