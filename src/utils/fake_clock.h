// A clock for tests: time stands still until the test moves it (wall time with it), and a wait on
// this clock ends when the time it waits for has been reached by Advance (or when its condition
// comes true). The test can also wait until a given number of threads are blocked on the clock, so
// "let the other thread reach its wait" needs no sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "utils/clock.h"

namespace kyt {

class FakeClock final : public Clock {
 public:
  // Starts at one second past the steady clock's epoch, so "before the start" is expressible.
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1))) : now_(start) {}
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint Now() const override;
  WallTime WallNow() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& done) override;

  // Moves time forward by `d` (nothing for zero or less) and ends every wait whose deadline is
  // now reached; those waits have left Waiters() when this returns.
  void Advance(Duration d);

  // Steps the wall time to `t`, as a clock set by hand or by a time server does; Now() stays.
  void SetWall(WallTime t);

  // Threads now blocked in a wait on this clock.
  std::size_t Waiters() const;

  // Blocks, for at most `limit` of real time, until at least `n` threads are blocked in a wait
  // on this clock. False when the limit passed first.
  bool AwaitWaiters(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Wait {
    std::mutex* mu;
    std::condition_variable* cv;
    TimePoint deadline;
    bool taken = false;     // removed by Advance, which is about to notify `cv`
    bool notified = false;  // Advance is done with `mu` and `cv`
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_;
  // 2026-01-01T00:00:00Z until set.
  WallTime wall_{std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)};
  std::list<Wait*> waits_;
};

}  // namespace kyt
