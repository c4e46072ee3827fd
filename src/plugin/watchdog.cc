#include "plugin/watchdog.h"

#include <cstdlib>

#include "logger/logger.h"

namespace kyt::plugin {

Watchdog::Watchdog(Clock& clock, std::function<void()> expire)
    : clock_(clock), expire_(std::move(expire)) {
  // The host is gone: nothing is closed, only the exit handlers for socket files run; the one line
  // says why the provider left.
  if (!expire_) {
    expire_ = [this] {
      logger::Error()
          .Millis("interval", expired_interval_)
          .Int("status", kExpiredStatus)
          .Msg("no heartbeat from the host within its interval: the provider ends");
      std::quick_exit(kExpiredStatus);
    };
  }
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Arm(std::chrono::nanoseconds interval) {
  {
    std::lock_guard lock(mu_);
    deadline_ = clock_.After(interval);
    interval_ = interval;
    if (!armed_) {
      armed_ = true;
      thread_ = std::thread([this] { Run(); });
    }
  }
  cv_.notify_all();
}

void Watchdog::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const Clock::TimePoint deadline = deadline_;
    // A heartbeat that moved the deadline, earlier or later, starts the wait again.
    if (clock_.WaitUntil(lock, cv_, deadline, [&] { return stopping_ || deadline_ != deadline; })) {
      continue;
    }
    expired_interval_ = interval_;
    lock.unlock();
    expire_();
    return;
  }
}

}  // namespace kyt::plugin
