// The one way to wait for another thread's word within a time limit, on a fiber or not: on a
// fiber, the fiber parks and its thread goes on with other fibers; on a thread's own stack, the
// thread blocks. Whoever ends the wait calls Wake from any thread; a Wake that comes while nobody
// waits is kept for the next wait (one, however many came), so a wake between a look at the
// condition and the wait is never lost. Waits may also end early (spuriously): callers look at
// their condition again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "utils/clock.h"
#include "utils/fiber.h"

namespace kyt {

class Waiter {
 public:
  // Deadlines are on `clock`, which outlives this object. On a fiber they go by its thread's clock,
  // the time left converted when that is another one.
  explicit Waiter(Clock& clock = RealClock()) : clock_(clock) {}
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Until a Wake or `deadline`; true when woken. One party waits at a time.
  bool WaitUntil(Clock::TimePoint deadline) { return WaitFor(deadline); }
  // Without a limit of its own: only for a wait that the limits of whoever wakes it bound.
  void Wait() { (void)WaitFor(std::nullopt); }

  void Wake();

  Clock& clock() const { return clock_; }

 private:
  bool WaitFor(std::optional<Clock::TimePoint> deadline);

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  // While a fiber waits.
  Fiber* fiber_ = nullptr;
  FiberThread* thread_ = nullptr;
};

}  // namespace kyt
