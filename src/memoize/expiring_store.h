// A map from text to value whose entries live a fixed time, swept out on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "memoize/value.h"
#include "utils/clock.h"

namespace kyt::memoize {

class ExpiringStore {
 public:
  // A lifetime of zero or less keeps entries forever; an interval of zero or less never sweeps.
  // Lifetimes and the sweep follow `clock`, which must outlive the store.
  ExpiringStore(std::chrono::nanoseconds default_expiration,
                std::chrono::nanoseconds cleanup_interval, Clock& clock = RealClock());
  ~ExpiringStore();
  ExpiringStore(const ExpiringStore&) = delete;
  ExpiringStore& operator=(const ExpiringStore&) = delete;

  // Only entries that have not expired are found.
  std::optional<Value> Get(const std::string& key);
  // Stores with the default lifetime, counted from now; ignored once closed.
  void Set(const std::string& key, Value value);
  void Flush();
  void DeleteExpired();
  // Entries held, expired ones not yet swept included.
  size_t ItemCount();

  // Ends the sweep, drops every entry and refuses later insertions.
  void Close();

 private:
  struct Entry {
    Value value;
    std::optional<Clock::TimePoint> expires;
  };
  void Sweep();

  const std::chrono::nanoseconds default_expiration_;
  const std::chrono::nanoseconds cleanup_interval_;
  Clock& clock_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Entry> items_;
  bool closed_ = false;
  std::thread sweeper_;
};

}  // namespace kyt::memoize
