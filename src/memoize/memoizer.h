// A process-wide cache of computed values keyed by text, with expiry, that runs concurrent
// computations of one key only once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "memoize/value.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::memoize {

inline constexpr std::chrono::nanoseconds kDefaultExpiration = std::chrono::hours(3);
inline constexpr std::chrono::nanoseconds kCleanupInterval = std::chrono::hours(6);
// How long a caller waits for another caller's computation of the same key.
inline constexpr std::chrono::nanoseconds kDefaultWaitLimit = std::chrono::minutes(10);

struct Memoized {
  Value value;
  bool cached = false;  // found in the store; false also for callers that shared a computation
};

using Compute = std::function<Result<Value>()>;

class Memoizer {
 public:
  virtual ~Memoizer() = default;
  // Forgets every stored value.
  virtual void Flush() = 0;
  // The stored value for `key`, or compute's result; only a success is stored. A computation
  // still running when Flush is called is not kept.
  virtual Result<Memoized> Memoize(const std::string& key, const Compute& compute) = 0;
};

struct Options {
  std::chrono::nanoseconds wait_limit = kDefaultWaitLimit;
  // Expiry and the wait for another caller follow it; it must outlive the memoizer.
  Clock* clock = &RealClock();
};

// The store is created on first use and dropped by Flush.
std::unique_ptr<Memoizer> New(std::chrono::nanoseconds default_expiration = kDefaultExpiration,
                              std::chrono::nanoseconds cleanup_interval = kCleanupInterval,
                              Options options = {});

}  // namespace kyt::memoize
