/*
 * Keeps the callbacks of a token under its mutex and a per-thread pointer to the current token. A
 * registration holds an iterator into the token's list, so the token must outlive it.
 */
#include "utils/cancel.h"

#include <utility>

namespace kyt {

namespace {
thread_local CancelToken* current = nullptr;
}  // namespace

void CancelToken::Cancel() {
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& fn : callbacks_) {
    // Empties the entry but leaves its list node, because the registration still holds an iterator
    // to it and erases it later.
    if (fn) std::exchange(fn, nullptr)();
  }
}

bool CancelToken::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

CancelToken::Registration CancelToken::OnCancel(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (cancelled_) {
    // Nothing is stored on this path, so the registration returned is empty and its end does
    // nothing.
    fn();
    return Registration();
  }
  callbacks_.push_back(std::move(fn));
  return Registration(this, std::prev(callbacks_.end()));
}

CancelToken::Registration::Registration(Registration&& o) noexcept
    : token_(std::exchange(o.token_, nullptr)), it_(o.it_) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    token_ = std::exchange(o.token_, nullptr);
    it_ = o.it_;
  }
  return *this;
}

CancelToken::Registration::~Registration() { Reset(); }

void CancelToken::Registration::Reset() {
  if (token_ == nullptr) return;
  // Cancel holds this mutex while callbacks run, so a callback that ended its own registration
  // would deadlock.
  std::lock_guard lock(token_->mu_);
  token_->callbacks_.erase(it_);
  token_ = nullptr;
}

CancelToken* CurrentCancelToken() { return current; }

CancelToken* ExchangeCurrentCancelToken(CancelToken* token) {
  return std::exchange(current, token);
}

ScopedCancelToken::ScopedCancelToken(CancelToken* token) : previous_(current) { current = token; }

ScopedCancelToken::~ScopedCancelToken() { current = previous_; }

}  // namespace kyt
