// Small helpers for the memoizer tests: a gate a computation waits at, and integer values.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "memoize/value.h"

namespace kyt::memoize {

// Opened once; Wait returns true when it was opened within the limit. Also serves as "this has
// happened" for a thread to wait for.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline Value Int(int v) { return std::make_shared<const std::any>(v); }
inline int AsInt(const Value& v) { return v ? std::any_cast<int>(*v) : -1; }

}  // namespace kyt::memoize
