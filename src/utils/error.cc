/*
 * Supplies the plain and wrapping error nodes, the walk along causes, and the shared sentinels
 * that this walk recognises.
 */
#include "utils/error.h"

namespace kyt {
namespace {

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string m) : message_(std::move(m)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class withMessage final : public ErrorNode {
 public:
  withMessage(Error cause, std::string m) : cause_(std::move(cause)), message_(std::move(m)) {}
  // Each layer asks its cause in turn, so "EOF" wrapped with "read" and then "load" reads "load:
  // read: EOF".
  std::string Message() const override { return message_ + ": " + cause_.Message(); }
  const Error* Unwrap() const override { return &cause_; }

 private:
  Error cause_;
  std::string message_;
};

}  // namespace

Error Error::New(std::string message) {
  return Error(std::make_shared<PlainError>(std::move(message)));
}

Error Error::Wrap(Error cause, std::string message) {
  return Error(std::make_shared<withMessage>(std::move(cause), std::move(message)));
}

bool Error::Is(const Error& target) const {
  // Starts with this error itself and compares nodes, not texts: a fresh New("EOF") does not match
  // EndOfStream().
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (*e == target) return true;
  }
  return false;
}

const Error& EndOfStream() {
  // Built once, on first use; a new node per call would break the identity test.
  static const Error e = Error::New("EOF");
  return e;
}

const Error& TimedOut() {
  static const Error e = Error::New("timeout");
  return e;
}

}  // namespace kyt
