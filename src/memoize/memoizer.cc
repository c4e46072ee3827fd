/*
 * Answers a lookup from an expiring store and, on a miss, runs the computation through a Group so
 * that concurrent callers of one key share it. Memoize works on the store that init returns, while
 * Flush detaches that store and closes it. lock_ guards only the storage_ pointer and is not held
 * while a computation runs.
 */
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
      : default_expiration_(default_expiration),
        cleanup_interval_(cleanup_interval),
        group_(*options.clock),
        options_(options) {}

  void Flush() override {
    // Detached under the lock but closed after it, because Close joins the sweeper thread and
    // callers in init should not wait for that. The moved-from pointer is null, so the next init
    // builds a new store.
    std::shared_ptr<ExpiringStore> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(storage_);
    }
    // Closing refuses the insertion of a computation that is still running, so nothing from
    // before the flush survives it.
    if (old) old->Close();
  }

  Result<Memoized> Memoize(const std::string& key, const Compute& compute) override {
    std::shared_ptr<ExpiringStore> store = init();
    if (std::optional<Value> hit = store->Get(key)) return Memoized{std::move(*hit), true};
    Group::Outcome out = group_.Do(
        key,
        [&]() -> Result<Value> {
          Result<Value> r = compute();
          // Uses the store taken when this call began, which may no longer be storage_. A failed
          // result skips this, so a later call computes again.
          if (r) store->Set(key, *r);
          return r;
        },
        options_.wait_limit);
    KYT_ASSIGN_OR_RETURN(Value value, std::move(out.result));
    return Memoized{std::move(value), false};
  }

 private:
  std::shared_ptr<ExpiringStore> init() {
    std::lock_guard guard(lock_);
    if (!storage_)
      storage_ =
          std::make_shared<ExpiringStore>(default_expiration_, cleanup_interval_, *options_.clock);
    return storage_;
  }

  const std::chrono::nanoseconds default_expiration_;
  const std::chrono::nanoseconds cleanup_interval_;
  std::shared_ptr<ExpiringStore> storage_;
  Group group_;
  std::mutex lock_;
  const Options options_;
};

}  // namespace

std::unique_ptr<Memoizer> New(std::chrono::nanoseconds default_expiration,
                              std::chrono::nanoseconds cleanup_interval, Options options) {
  return std::make_unique<goCache>(default_expiration, cleanup_interval, options);
}

}  // namespace kyt::memoize
