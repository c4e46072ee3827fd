#include "plugin/watchdog.h"

#include <cstdlib>

namespace kyt::plugin {

namespace {

class SteadyClock final : public WatchdogClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    // In slices: a far deadline must not overflow the wait's own arithmetic.
    TimePoint slice = Now() + std::chrono::hours(1);
    cv.wait_until(lock, deadline < slice ? deadline : slice);
  }
};

}  // namespace

std::shared_ptr<WatchdogClock> SteadyWatchdogClock() {
  static const std::shared_ptr<WatchdogClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Watchdog::Watchdog(std::shared_ptr<WatchdogClock> clock, std::function<void()> expire)
    : clock_(std::move(clock)), expire_(std::move(expire)) {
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
    WatchdogClock::TimePoint now = clock_->Now();
    auto room = WatchdogClock::TimePoint::max() - now;
    deadline_ = interval < room
                    ? now + std::chrono::duration_cast<WatchdogClock::TimePoint::duration>(interval)
                    : WatchdogClock::TimePoint::max();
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
    if (clock_->Now() >= deadline_) {
      lock.unlock();
      expire_();
      return;
    }
    clock_->WaitUntil(cv_, lock, deadline_);
  }
}

}  // namespace kyt::plugin
