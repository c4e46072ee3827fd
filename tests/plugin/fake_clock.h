// A watchdog clock that only moves when the test says so. A thread waiting on it wakes when the
// time is advanced; the test can wait until that thread has looked at the new time and gone back
// to sleep, so nothing depends on real time passing.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plugin/watchdog.h"

namespace kyt::plugin::testing {

class FakeWatchdogClock final : public WatchdogClock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    Parked me{&cv, lock.mutex(), 0};
    {
      std::lock_guard g(mu_);
      if (now_ >= deadline) return;
      me.seen = generation_;
      parked_.push_back(me);
    }
    settled_.notify_all();
    // Advance notifies while holding the waiter's own mutex, so no wake-up is lost; the limit only
    // keeps a broken test from hanging.
    cv.wait_for(lock, std::chrono::seconds(10));
    std::lock_guard g(mu_);
    parked_.erase(std::find(parked_.begin(), parked_.end(), me));
  }

  void Advance(std::chrono::nanoseconds d) {
    std::vector<Parked> wake;
    {
      std::lock_guard g(mu_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(d);
      ++generation_;
      wake = parked_;
    }
    for (const Parked& p : wake) {
      { std::lock_guard hold(*p.mutex); }
      p.cv->notify_all();
    }
  }

  // True once some thread waits again after seeing the latest time (within a real limit).
  bool SleepsAgain(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock g(mu_);
    return settled_.wait_for(g, limit, [&] {
      return std::any_of(parked_.begin(), parked_.end(),
                         [&](const Parked& p) { return p.seen == generation_; });
    });
  }

 private:
  struct Parked {
    std::condition_variable* cv;
    std::mutex* mutex;
    uint64_t seen;
    bool operator==(const Parked& o) const { return cv == o.cv && seen == o.seen; }
  };

  std::mutex mu_;
  std::condition_variable settled_;
  TimePoint now_{std::chrono::hours(1)};
  uint64_t generation_ = 0;
  std::vector<Parked> parked_;
};

}  // namespace kyt::plugin::testing
