// Errors as values: a small expected-like type, since g++ 12 has no std::expected.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace bridge {

// The error side of a Result, built with fail().
template <class E>
struct Unexpected {
  E value;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Unexpected<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<Unexpected<E>> : std::true_type {};

// A value or an error; the error type defaults to a user-facing text.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !is_unexpected<std::decay_t<U>>::value &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class U>
    requires std::is_constructible_v<E, U &&>
  Result(Unexpected<U>&& e) : v_(std::in_place_index<1>, std::move(e.value)) {}

  template <class U>
    requires std::is_constructible_v<E, const U&>
  Result(const Unexpected<U>& e) : v_(std::in_place_index<1>, e.value) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
    requires std::is_constructible_v<E, U &&>
  Result(Unexpected<U>&& e) : err_(std::move(e.value)) {}
  template <class U>
    requires std::is_constructible_v<E, const U&>
  Result(const Unexpected<U>& e) : err_(e.value) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(!ok()); return *err_; }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace bridge

#define BRIDGE_CONCAT_INNER(a, b) a##b
#define BRIDGE_CONCAT(a, b) BRIDGE_CONCAT_INNER(a, b)

// TRY(auto x, expr): evaluates expr; on error returns fail(error) from the
// enclosing function, otherwise declares x with the value.
#define TRY(decl, expr)                                                 \
  auto BRIDGE_CONCAT(try_result_, __LINE__) = (expr);                   \
  if (!BRIDGE_CONCAT(try_result_, __LINE__))                            \
    return ::bridge::fail(std::move(BRIDGE_CONCAT(try_result_, __LINE__)).error()); \
  decl = std::move(BRIDGE_CONCAT(try_result_, __LINE__)).value()

// TRY_STATUS(expr): for results without a value.
#define TRY_STATUS(expr)                                                \
  do {                                                                  \
    auto try_status_ = (expr);                                          \
    if (!try_status_) return ::bridge::fail(std::move(try_status_).error()); \
  } while (0)
