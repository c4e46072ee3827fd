// Errors are values: one plain message, context in front of the cause.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kyt {

// What every error is made of. Subclasses add kinds (status codes, error lists) that callers find
// with Error::As; the chain of causes is followed by Error::Is.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  virtual const class Error* Unwrap() const { return nullptr; }
};

// A shared, immutable error. Copies refer to the same node, so sentinel errors made once at start
// are recognised by identity.
class Error {
 public:
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  static Error New(std::string message);
  // The message, ": ", then the cause's text; the cause stays reachable through Unwrap.
  static Error Wrap(Error cause, std::string message);

  std::string Message() const { return node_->Message(); }
  const ErrorNode& Node() const { return *node_; }
  const Error* Unwrap() const { return node_->Unwrap(); }

  // Same node: the identity test used for sentinel errors.
  bool operator==(const Error& other) const { return node_ == other.node_; }

  // True when this error or any cause in its chain is `target`.
  bool Is(const Error& target) const;

  // The first node in the chain of the given kind, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e->node_.get())) return t;
    }
    return nullptr;
  }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// A value or the error that stopped it. Marked so that dropping one does not compile: a caller
// handles the error, passes it on, or says `(void)` where losing it is the point.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  // What the standard type's own operations (and_then, transform) return.
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}

  // Compares as the standard type; without it, the standard's comparison with a plain value
  // would take a Result for that value. Only for another Result: a plain value or an unexpected
  // goes to the standard's own comparison, which some compilers otherwise find ambiguous.
  template <class Other>
  requires std::same_as<Other, Result>
  friend bool operator==(const Result& a, const Other& b) {
    return static_cast<const std::expected<T, Error>&>(a) ==
           static_cast<const std::expected<T, Error>&>(b);
  }
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}

// Shared errors, found with Error::Is rather than by their text.
// The stream or the peer ended where more was expected; reads "EOF".
const Error& EndOfStream();
// A bounded wait ran out; reads "timeout".
const Error& TimedOut();

}  // namespace kyt

// Propagation, in the manner of Abseil's status macros. Both return from the calling function,
// whose own result must be a Status or a Result.
//
// KYT_RETURN_IF_ERROR(expr): when the Status or Result `expr` holds an error, returns it. The
// expression may hold commas (template arguments) without parentheses of its own.
#define KYT_RETURN_IF_ERROR(...)                          \
  do {                                                    \
    if (auto kyt_status_ = (__VA_ARGS__); !kyt_status_) { \
      return ::kyt::Fail(std::move(kyt_status_).error()); \
    }                                                     \
  } while (false)

// KYT_ASSIGN_OR_RETURN(lhs, expr): when the Result `expr` holds an error, returns it; otherwise
// moves its value into `lhs`, which may declare a variable: KYT_ASSIGN_OR_RETURN(auto x, F()).
// Only `expr` may hold commas.
#define KYT_ASSIGN_OR_RETURN(lhs, ...) \
  KYT_ASSIGN_OR_RETURN_IMPL_(KYT_CONCAT_(kyt_result_, __LINE__), lhs, (__VA_ARGS__))

#define KYT_CONCAT_INNER_(a, b) a##b
#define KYT_CONCAT_(a, b) KYT_CONCAT_INNER_(a, b)
#define KYT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)      \
  auto tmp = (expr);                                    \
  if (!tmp) return ::kyt::Fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
