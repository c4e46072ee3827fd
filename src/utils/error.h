// Errors are values: one plain message, context in front of the cause.
#pragma once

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

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}

}  // namespace kyt
