// A thread of fibers for tests: each function handed to it starts as a fiber there, and the thread
// resumes its fibers as they are woken or reach their deadlines, until it is stopped with none
// left. Deadlines go by the clock given, so a fake clock moves them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "utils/clock.h"
#include "utils/fiber.h"
#include "utils/sanitizers.h"

namespace kyt::testing {

class FiberRunner {
 public:
  explicit FiberRunner(Clock& clock = RealClock()) : clock_(clock), thread_([this] { Loop(); }) {}
  // Waits for every fiber to end.
  ~FiberRunner() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    MutexEnds(mu_);
  }
  FiberRunner(const FiberRunner&) = delete;
  FiberRunner& operator=(const FiberRunner&) = delete;

  void Start(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Loop() {
    FiberThread fibers(clock_, [this] {
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    for (;;) {
      if (!tasks_.empty()) {
        std::function<void()> fn = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        if (!fibers.Start(fn)) fn();
        lock.lock();
        continue;
      }
      std::optional<Clock::TimePoint> next = fibers.NextDeadline();
      if (ready_ || (next && *next <= clock_.Now())) {
        ready_ = false;
        lock.unlock();
        fibers.Resume();
        lock.lock();
        continue;
      }
      if (stop_ && fibers.Live() == 0) return;
      auto woken = [&] { return ready_ || !tasks_.empty() || (stop_ && fibers.Live() == 0); };
      if (next) {
        (void)clock_.WaitUntil(lock, cv_, *next, woken);
      } else {
        cv_.wait_for(lock, std::chrono::seconds(1), woken);
      }
    }
  }

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool ready_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts with everything above
};

}  // namespace kyt::testing
