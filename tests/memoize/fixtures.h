// Small helpers for the memoizer tests: a clock the test moves, a gate a computation waits at,
// and bounded polling.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "memoize/value.h"

namespace kyt::memoize {

class FakeClock {
 public:
  void Advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }
  Clock Fn() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
    };
  }

 private:
  std::atomic<long long> ns_{1'000'000'000};
};

class Gate {
 public:
  void Open() {
    {
      std::lock_guard g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when opened within the limit.
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

inline Value Int(int v) { return std::make_shared<const std::any>(v); }
inline int AsInt(const Value& v) { return v ? std::any_cast<int>(*v) : -1; }

}  // namespace kyt::memoize
