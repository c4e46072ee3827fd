/*
 * Both kinds of wait end on woken_, which mu_ guards: a fiber parks with the lock released, a
 * plain thread sleeps on cv_, and the flag is cleared as it is read on the way out.
 */
#include "utils/waiter.h"

#include <utility>

#include "utils/sanitizers.h"

namespace kyt {

Waiter::~Waiter() { MutexEnds(mu_); }

bool Waiter::WaitFor(std::optional<Clock::TimePoint> deadline) {
  std::unique_lock lock(mu_);
  Fiber* fiber = FiberThread::CurrentFiber();
  if (fiber == nullptr) {
    if (deadline) {
      (void)clock_.WaitUntil(lock, cv_, *deadline, [&] { return woken_; });
    } else {
      cv_.wait(lock, [&] { return woken_; });
    }
    return std::exchange(woken_, false);
  }
  FiberThread* thread = FiberThread::Current();
  Clock& theirs = thread->clock();
  std::optional<Clock::TimePoint> at = deadline;
  // Carries over the time left, not the time point: 5 s left on clock_ becomes theirs.Now() + 5 s.
  if (deadline && &theirs != &clock_) at = theirs.Now() + (*deadline - clock_.Now());
  while (!woken_ && !(at && theirs.Now() >= *at)) {
    fiber_ = fiber;
    thread_ = thread;
    // fiber_ and thread_ are set before this unlock, so a Wake that takes mu_ from here on finds
    // whom to wake.
    lock.unlock();
    thread->Park(at);
    lock.lock();
    fiber_ = nullptr;
    thread_ = nullptr;
  }
  return std::exchange(woken_, false);
}

void Waiter::Wake() {
  // Under the lock throughout: the waiter cannot leave, and this object go, before it is done.
  std::lock_guard lock(mu_);
  woken_ = true;
  if (fiber_ != nullptr) {
    thread_->Wake(fiber_);
  } else {
    cv_.notify_one();
  }
}

}  // namespace kyt
