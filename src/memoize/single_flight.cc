/*
 * Lets the first caller of a key run the function while later ones wait on its Call record for the
 * same result or exception. One mutex guards the map of running calls and another guards each
 * record's outcome; neither is held while fn runs.
 */
#include "memoize/single_flight.h"

#include <condition_variable>
#include <exception>
#include <optional>

namespace kyt::memoize {

struct Group::Call {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<Result<Value>> result;
  std::exception_ptr thrown;
};

Group::Outcome Group::Do(const std::string& key, const std::function<Result<Value>()>& fn,
                         std::chrono::nanoseconds wait_limit) {
  std::unique_lock group_lock(mu_);
  if (auto it = calls_.find(key); it != calls_.end()) {
    // This copy keeps the record alive after the running caller erases it from the map.
    std::shared_ptr<Call> call = it->second;
    group_lock.unlock();
    std::unique_lock call_lock(call->mu);
    if (!clock_.WaitFor(call_lock, call->done_cv, wait_limit, [&] { return call->done; })) {
      return {Fail("timed out waiting for a concurrent computation of the same key"), true};
    }
    if (call->thrown) std::rethrow_exception(call->thrown);
    return {*call->result, true};
  }
  auto call = std::make_shared<Call>();
  calls_.emplace(key, call);
  group_lock.unlock();

  Result<Value> result{Value{}};
  std::exception_ptr thrown;
  // An exception is held until the map entry is gone and the waiters are woken; escaping here
  // would leave them waiting until their limit.
  try {
    result = fn();
  } catch (...) {
    thrown = std::current_exception();
  }

  // Leave the group before waking the waiters, so a caller arriving now starts afresh.
  group_lock.lock();
  calls_.erase(key);
  group_lock.unlock();
  {
    std::lock_guard call_lock(call->mu);
    call->done = true;
    call->result = result;
    call->thrown = thrown;
  }
  call->done_cv.notify_all();
  if (thrown) std::rethrow_exception(thrown);
  return {std::move(result), false};
}

}  // namespace kyt::memoize
