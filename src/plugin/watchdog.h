// The heartbeat watchdog: one thread and one deadline that every heartbeat moves. When the
// deadline passes without a newer heartbeat, the host is taken to be gone and the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "utils/clock.h"

namespace kyt::plugin {

class Watchdog {
 public:
  // The exit status of a process whose watchdog expired.
  static constexpr int kExpiredStatus = 4;

  // `expire` runs once, on the watchdog's thread, when a deadline passes; the default logs one
  // line and ends the process at once with kExpiredStatus (only the plug-in's socket files are
  // removed on the way).
  // `clock` must outlive the watchdog.
  explicit Watchdog(Clock& clock = RealClock(), std::function<void()> expire = nullptr);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The deadline becomes now plus `interval`, earlier or later than the one it replaces.
  // Intervals past a century count as a century.
  void Arm(std::chrono::nanoseconds interval);

 private:
  void Run();

  Clock& clock_;
  std::function<void()> expire_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::TimePoint deadline_{};
  std::chrono::nanoseconds interval_{0};          // of the latest heartbeat
  std::chrono::nanoseconds expired_interval_{0};  // written once, before `expire` runs
  bool armed_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first Arm
};

}  // namespace kyt::plugin
