#include "plugin/watchdog.h"

#include <cstdlib>

namespace kyt::plugin {

Watchdog::Watchdog(Clock& clock, std::function<void()> expire)
    : clock_(clock), expire_(std::move(expire)) {
  // The host is gone: nothing is closed or logged, only the exit handlers for socket files run.
  if (!expire_) expire_ = [] { std::quick_exit(4); };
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
    lock.unlock();
    expire_();
    return;
  }
}

}  // namespace kyt::plugin
