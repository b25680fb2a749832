// Errors as values: a message, an optional cause chain, a sentinel identity and an optional typed payload.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace base {

// An empty Error means success. A non-empty one is immutable and cheap to copy; copies share identity,
// which is what sentinel comparison (`is`) relies on.
class Error final {
 public:
  Error() = default;
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  // A sentinel: an error value meant to be created once and compared by identity through a chain.
  [[nodiscard]] static Error sentinel(std::string message) { return Error(std::move(message)); }

  // An error that carries a typed value, found again with `as<T>`.
  template <typename T>
  [[nodiscard]] static Error withPayload(std::string message, T payload, Error cause = {}) {
    Error e(std::move(message), std::move(cause));
    e.node_->payload = std::move(payload);
    return e;
  }

  [[nodiscard]] explicit operator bool() const { return node_ != nullptr; }
  [[nodiscard]] bool ok() const { return node_ == nullptr; }

  // The full text, including the text of the causes that were formatted into it.
  [[nodiscard]] const std::string& message() const;
  // The wrapped error, or an empty Error.
  [[nodiscard]] Error cause() const;
  [[nodiscard]] bool sameAs(const Error& other) const { return node_ && node_ == other.node_; }

  template <typename T>
  [[nodiscard]] const T* payload() const {
    return node_ ? std::any_cast<T>(&node_->payload) : nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// A process-wide sentinel that is never destroyed, so that detached workers may still use it while the
// process exits. Meant for function-local statics: `static const Error& e = newSentinel("..."); return e;`
[[nodiscard]] inline const Error& newSentinel(std::string message) {
  return *new Error(Error::sentinel(std::move(message)));
}

// True when err or any error in its cause chain is the sentinel target.
[[nodiscard]] bool is(const Error& err, const Error& target);

// The first payload of type T in the chain, or nullptr.
template <typename T>
[[nodiscard]] const T* as(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (const T* p = e.payload<T>()) return p;
  }
  return nullptr;
}

template <typename T>
using Result = std::expected<T, Error>;

// `return fail(err);` from a function returning Result<T>.
[[nodiscard]] inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

namespace detail {
// What BASE_TRY returns on failure: becomes the error of whatever the enclosing function returns,
// a Result<T> of any T or a plain Error.
struct Propagated {
  Error error;
  operator Error() && { return std::move(error); }  // NOLINT(google-explicit-constructor)
  template <typename T>
  operator Result<T>() && {  // NOLINT(google-explicit-constructor)
    return std::unexpected<Error>(std::move(error));
  }
};

template <typename T>
inline constexpr bool isError = std::is_same_v<std::remove_cvref_t<T>, Error>;

template <typename... Args>
Error lastErrorOf(const Args&... args) {
  Error found;
  ((
       [&] {
         if constexpr (isError<Args>) found = args ? args : found;
       }()),
   ...);
  return found;
}
}  // namespace detail

// Formats a new error; an Error among the arguments prints its text and becomes the cause (Go's %w).
template <typename... Args>
[[nodiscard]] Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  Error cause = detail::lastErrorOf(args...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  return Error(std::move(text), std::move(cause));
}

}  // namespace base

// Early return on failure: `BASE_TRY(auto folders, client.ListFolders(ctx));` declares `folders` from
// the value of a Result (or `BASE_TRY(data.uid, ...)` assigns it to something that exists), or returns
// its error unchanged from the enclosing function, which returns a Result of any type or an Error.
// Errors that deserve a prefix naming the step are wrapped by hand.
#define BASE_TRY(declaration, ...)                                                                  \
  auto BASE_TRY_RESULT_(__LINE__) = (__VA_ARGS__);                                                \
  if (!BASE_TRY_RESULT_(__LINE__))                                                                \
    return ::base::detail::Propagated{std::move(BASE_TRY_RESULT_(__LINE__)).error()};             \
  declaration = std::move(*BASE_TRY_RESULT_(__LINE__))
#define BASE_TRY_RESULT_(line) BASE_TRY_RESULT_JOIN_(line)
#define BASE_TRY_RESULT_JOIN_(line) baseTryResult##line

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.message()) : std::string_view("<nil>"), ctx);
  }
};
