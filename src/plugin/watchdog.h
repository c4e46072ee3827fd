// The heartbeat watchdog: one thread and one deadline that every heartbeat moves. When the
// deadline passes without a newer heartbeat, the host is taken to be gone and the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kyt::plugin {

// Time as the watchdog sees it; tests move a fake one instead of sleeping.
class WatchdogClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WatchdogClock() = default;
  virtual TimePoint Now() = 0;
  // With `lock` held, waits on `cv` until it is notified or Now() reaches `deadline`; may return
  // early, callers check again.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) = 0;
};

// The steady clock of the machine.
std::shared_ptr<WatchdogClock> SteadyWatchdogClock();

class Watchdog {
 public:
  // `expire` runs once, on the watchdog's thread, when a deadline passes; the default ends the
  // process at once with status 4 (only the plug-in's socket files are removed on the way).
  explicit Watchdog(std::shared_ptr<WatchdogClock> clock = SteadyWatchdogClock(),
                    std::function<void()> expire = nullptr);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The deadline becomes now plus `interval`, earlier or later than the one it replaces.
  // Intervals past the clock's range never expire.
  void Arm(std::chrono::nanoseconds interval);

 private:
  void Run();

  std::shared_ptr<WatchdogClock> clock_;
  std::function<void()> expire_;
  std::mutex mu_;
  std::condition_variable cv_;
  WatchdogClock::TimePoint deadline_{};
  bool armed_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first Arm
};

}  // namespace kyt::plugin
