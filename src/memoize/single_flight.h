// Runs one computation per key for all callers that ask while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "memoize/value.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::memoize {

class Group {
 public:
  // Waits for another caller's computation follow `clock`, which must outlive the group.
  explicit Group(Clock& clock = RealClock()) : clock_(clock) {}

  struct Outcome {
    Result<Value> result;
    bool shared = false;  // this caller waited for another caller's computation
  };

  // The first caller for a key runs `fn`; callers that arrive while it runs wait, at most
  // `wait_limit`, and receive the same result (or the same exception).
  Outcome Do(const std::string& key, const std::function<Result<Value>()>& fn,
             std::chrono::nanoseconds wait_limit);

 private:
  struct Call;
  Clock& clock_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace kyt::memoize
