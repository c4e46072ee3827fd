// Giving up on a call: the thread (or fiber) that serves a call carries the call's token, and code
// that waits on the outside world (a device's reply) registers how to stop waiting when the caller
// gave up. Nothing else of the call changes.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "utils/error.h"

namespace kyt {

class CancelToken {
 public:
  class Registration;

  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Runs every registered callback once, on this thread; later calls do nothing.
  void Cancel();
  bool Cancelled() const;

  // `fn` runs when the token is cancelled, at once when it already is. It runs under the token's
  // lock, so it must be short and must not touch the token; the registration's end waits for it.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::list<std::function<void()>> callbacks_;
};

// Unregisters its callback when it goes away; a callback running then is waited for.
class CancelToken::Registration {
 public:
  Registration() = default;
  Registration(Registration&& o) noexcept;
  Registration& operator=(Registration&& o) noexcept;
  ~Registration();

 private:
  friend class CancelToken;
  Registration(CancelToken* token, std::list<std::function<void()>>::iterator it)
      : token_(token), it_(it) {}
  void Reset();

  CancelToken* token_ = nullptr;
  std::list<std::function<void()>>::iterator it_;
};

// The token of the call this thread works on; null outside a call.
CancelToken* CurrentCancelToken();
// Makes `token` the current one and answers the one that was: for the fibers, which each keep
// their call's token while their thread runs others.
CancelToken* ExchangeCurrentCancelToken(CancelToken* token);

// Makes `token` the thread's current one for its lifetime.
class ScopedCancelToken {
 public:
  explicit ScopedCancelToken(CancelToken* token);
  ~ScopedCancelToken();
  ScopedCancelToken(const ScopedCancelToken&) = delete;
  ScopedCancelToken& operator=(const ScopedCancelToken&) = delete;

 private:
  CancelToken* previous_;
};

// The failure of work that stopped because its caller gave up: it says nothing of the outside
// world, so what computes a lasting answer (a lazy field) keeps none. Found in a failure's chain
// with IsAbandoned, whatever context wraps it.
class AbandonedError final : public ErrorNode {
 public:
  explicit AbandonedError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

inline bool IsAbandoned(const Error& e) { return e.As<AbandonedError>() != nullptr; }

}  // namespace kyt
