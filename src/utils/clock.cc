/*
 * Builds limits and sleeps on two primitives, Now and WaitUntil, so a clock that overrides these
 * gets WaitFor and SleepFor in its own time.
 */
#include "utils/clock.h"

#include <algorithm>

namespace kyt {
namespace {

// 876,000 hours is about 3.15e18 ns, within the 9.22e18 that a signed 64-bit count holds.
constexpr Clock::Duration kCentury = std::chrono::hours(24 * 365 * 100);

class SystemClocks final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& done) override {
    // Checks the predicate before blocking, so a deadline already past just returns its answer.
    return cv.wait_until(lock, deadline, done);
  }
};

}  // namespace

Clock::TimePoint Clock::After(Duration d) const {
  return Now() + std::clamp(d, Duration::zero(), kCentury);
}

bool Clock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration limit,
                    const std::function<bool()>& done) {
  return WaitUntil(lock, cv, After(limit), done);
}

void Clock::SleepFor(Duration d) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  // Nobody notifies this local condition variable, and the false predicate sends spurious wakeups
  // back to waiting until the deadline.
  WaitFor(lock, cv, d, [] { return false; });
}

Clock& RealClock() {
  static SystemClocks clock;
  return clock;
}

}  // namespace kyt
