#include "memoize/memoizer.h"

#include <mutex>

#include "memoize/expiring_store.h"
#include "memoize/single_flight.h"

namespace kyt::memoize {
namespace {

class goCache final : public Memoizer {
 public:
  goCache(std::chrono::nanoseconds default_expiration, std::chrono::nanoseconds cleanup_interval,
          Options options)
      : defaultExpiration(default_expiration),
        cleanupInterval(cleanup_interval),
        options_(std::move(options)) {}

  void Flush() override {
    std::shared_ptr<ExpiringStore> old;
    {
      std::lock_guard guard(lock);
      old = std::move(storage);
    }
    // Closing refuses the insertion of a computation that is still running, so nothing from
    // before the flush survives it.
    if (old) old->Close();
  }

  Result<Memoized> Memoize(const std::string& key, const Compute& compute) override {
    std::shared_ptr<ExpiringStore> store = init();
    if (std::optional<Value> hit = store->Get(key)) return Memoized{std::move(*hit), true};
    Group::Outcome out = group.Do(
        key,
        [&]() -> Result<Value> {
          Result<Value> r = compute();
          if (r) store->Set(key, *r);
          return r;
        },
        options_.wait_limit);
    if (!out.result) return Fail(out.result.error());
    return Memoized{std::move(*out.result), false};
  }

 private:
  std::shared_ptr<ExpiringStore> init() {
    std::lock_guard guard(lock);
    if (!storage)
      storage = std::make_shared<ExpiringStore>(defaultExpiration, cleanupInterval, options_.now);
    return storage;
  }

  const std::chrono::nanoseconds defaultExpiration;
  const std::chrono::nanoseconds cleanupInterval;
  std::shared_ptr<ExpiringStore> storage;
  Group group;
  std::mutex lock;
  const Options options_;
};

}  // namespace

std::unique_ptr<Memoizer> New(std::chrono::nanoseconds default_expiration,
                              std::chrono::nanoseconds cleanup_interval, Options options) {
  return std::make_unique<goCache>(default_expiration, cleanup_interval, std::move(options));
}

}  // namespace kyt::memoize
