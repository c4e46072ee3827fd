/*
 * Tests Group::Do when two callers overlap on one key, and when calls simply follow each other.
 * For the overlap, TwoCallers holds the first caller in its computation until the second is
 * waiting; the test then opens the gate or advances the clock past the limit. Outcomes are read
 * after the thread that writes them is joined.
 */
#include "memoize/single_flight.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "memoize/testing/fixtures.h"
#include "utils/fake_clock.h"

namespace kyt::memoize {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A computation held at a gate, and a second caller for the same key, both on threads of their
// own; the second caller waits on the fake clock.
struct TwoCallers {
  FakeClock clock;
  Group group{clock};
  Gate gate;
  Gate started;
  Group::Outcome first{Fail("unset")};
  Group::Outcome second{Fail("unset")};
  std::thread owner;
  std::thread waiter;

  // Returns once the second caller waits for the first.
  void Start(nanoseconds wait_limit) {
    owner = std::thread([this] {
      first = group.Do(
          "k",
          [this]() -> Result<Value> {
            started.Open();
            gate.Wait();
            return Int(5);
          },
          seconds(10));
    });
    // A failed ASSERT leaves only Start, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(started.Wait());
    waiter = std::thread([this, wait_limit] {
      second = group.Do(
          "k", []() -> Result<Value> { return Int(6); }, wait_limit);
    });
    ASSERT_TRUE(clock.AwaitWaiters(1));
  }
  ~TwoCallers() {
    // Opened before the joins, because the owner may still be held at the gate. The joinable
    // checks cover threads already joined by the test or never started; destroying a joinable
    // std::thread would terminate the process.
    gate.Open();
    if (owner.joinable()) owner.join();
    if (waiter.joinable()) waiter.join();
  }
};

TEST(Group, WaiterIsMarkedSharedAndGetsTheSameValue) {
  // Adding nanoseconds::max() to a later time than zero would overflow, so the second round checks
  // that such a limit still waits for the value.
  for (nanoseconds limit : {nanoseconds(seconds(10)), nanoseconds::max()}) {
    SCOPED_TRACE(limit.count());
    TwoCallers c;
    ASSERT_NO_FATAL_FAILURE(c.Start(limit));
    c.gate.Open();
    c.owner.join();
    c.waiter.join();
    ASSERT_TRUE(c.first.result && c.second.result);
    EXPECT_FALSE(c.first.shared);
    EXPECT_TRUE(c.second.shared);
    EXPECT_EQ(*c.first.result, *c.second.result);
    EXPECT_EQ(AsInt(*c.second.result), 5);
  }
}

TEST(Group, WaitEndsAtItsLimit) {
  TwoCallers c;
  ASSERT_NO_FATAL_FAILURE(c.Start(seconds(3)));
  c.clock.Advance(seconds(3));
  c.waiter.join();
  ASSERT_FALSE(c.second.result);
  EXPECT_EQ(c.second.result.error().Message(),
            "timed out waiting for a concurrent computation of the same key");
  EXPECT_TRUE(c.second.shared);
}

TEST(Group, KeyIsFreeOnceDone) {
  Group g;
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    // Each call in turn computes again, giving 1, 2 and 3: the group does not keep finished
    // results.
    Group::Outcome o = g.Do(
        "k", [&]() -> Result<Value> { return Int(++calls); }, seconds(1));
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.shared);
  }
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace kyt::memoize
