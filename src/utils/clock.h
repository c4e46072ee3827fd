// Where time comes from. Code that reads the time or waits a while takes a Clock, so tests can
// move time by hand (FakeClock) instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kyt {

class Clock {
 public:
  // Steady time: a step of the wall clock neither expires nor revives anything.
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  // Wall time, for what is dated outside the process: signatures, certificates, files' times,
  // credentials' expiry. It may step; limits and waits go by Now().
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // The current time.
  virtual TimePoint Now() const = 0;

  // The current wall time.
  virtual WallTime WallNow() const = 0;

  // Waits on `cv`, with `lock` held on entry and on return, until `done()` holds or the time
  // reaches `deadline`, whichever comes first. `done` is called with `lock` held. Returns
  // whether `done()` held at the end. Whoever makes `done()` true notifies `cv`.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline, const std::function<bool()>& done) = 0;

  // The same with a time limit counted from now. A limit of zero or less does not block; a
  // limit past a century counts as a century, so the deadline cannot overflow.
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration limit,
               const std::function<bool()>& done);

  // Blocks the calling thread for `d`, as time goes by on this clock.
  void SleepFor(Duration d);

  // Now() plus `d`, with `d` clamped to [0, a century].
  TimePoint After(Duration d) const;
};

// The process's real clocks.
Clock& RealClock();

}  // namespace kyt
