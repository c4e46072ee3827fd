/*
 * Keeps values by key under one mutex, each with an optional expiry time fixed when it is set. Get
 * treats an expired entry as absent but leaves it in the map; DeleteExpired removes it, called by
 * the sweeper thread after each interval. Close sets closed_, wakes and joins that thread, then
 * empties the map.
 */
#include "memoize/expiring_store.h"

#include <algorithm>
#include <vector>

namespace kyt::memoize {
namespace {

// Past this a lifetime means forever and an interval is capped, so that adding either to the
// clock cannot overflow.
constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365 * 100);

std::chrono::nanoseconds Lifetime(std::chrono::nanoseconds d) {
  // Zero stands for no expiry: a lifetime of 200 years becomes 0, and Set then records no expiry
  // time.
  return d > kLongest ? std::chrono::nanoseconds(0) : d;
}

}  // namespace

ExpiringStore::ExpiringStore(std::chrono::nanoseconds default_expiration,
                             std::chrono::nanoseconds cleanup_interval, Clock& clock)
    : default_expiration_(Lifetime(default_expiration)),
      cleanup_interval_(std::min(cleanup_interval, kLongest)),
      clock_(clock) {
  if (cleanup_interval_.count() > 0) sweeper_ = std::thread([this] { Sweep(); });
}

ExpiringStore::~ExpiringStore() { Close(); }

std::optional<Value> ExpiringStore::Get(const std::string& key) {
  std::lock_guard guard(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  if (it->second.expires && clock_.Now() > *it->second.expires) return std::nullopt;
  return it->second.value;
}

void ExpiringStore::Set(const std::string& key, Value value) {
  std::optional<Clock::TimePoint> expires;
  if (default_expiration_.count() > 0) expires = clock_.Now() + default_expiration_;
  std::lock_guard guard(mu_);
  // Checked under the mutex that Close holds to set closed_, so no entry can slip in after its
  // final Flush.
  if (closed_) return;
  items_.insert_or_assign(key, Entry{std::move(value), expires});
}

void ExpiringStore::Flush() {
  std::unordered_map<std::string, Entry> gone;
  {
    std::lock_guard guard(mu_);
    gone.swap(items_);
  }
  // Values are released outside the lock: their destructors may be arbitrary.
}

void ExpiringStore::DeleteExpired() {
  std::vector<Value> gone;
  {
    std::lock_guard guard(mu_);
    auto now = clock_.Now();
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->second.expires && now > *it->second.expires) {
        gone.push_back(std::move(it->second.value));
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t ExpiringStore::ItemCount() {
  std::lock_guard guard(mu_);
  return items_.size();
}

void ExpiringStore::Close() {
  {
    std::lock_guard guard(mu_);
    closed_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, which the id check prevents if Close is reached from the sweeper,
  // for example through the destructor of a value that DeleteExpired releases.
  if (sweeper_.joinable() && sweeper_.get_id() != std::this_thread::get_id()) sweeper_.join();
  Flush();
}

void ExpiringStore::Sweep() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (clock_.WaitFor(lock, wake_, cleanup_interval_, [this] { return closed_; })) break;
    // DeleteExpired locks mu_ itself and std::mutex is not recursive, so it must be released
    // first.
    lock.unlock();
    DeleteExpired();
    lock.lock();
  }
}

}  // namespace kyt::memoize
