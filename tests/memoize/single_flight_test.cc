#include "memoize/single_flight.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.h"

namespace kyt::memoize {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Group, WaiterIsMarkedSharedAndGetsTheSameValue) {
  Group g;
  Gate gate;
  std::atomic<bool> started{false};
  Group::Outcome first{Fail("unset")};
  std::thread owner([&] {
    first = g.Do(
        "k",
        [&]() -> Result<Value> {
          started = true;
          gate.Wait();
          return Int(5);
        },
        seconds(10));
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  Group::Outcome second{Fail("unset")};
  std::thread waiter([&] {
    second = g.Do(
        "k", []() -> Result<Value> { return Int(6); }, seconds(10));
  });
  std::this_thread::sleep_for(milliseconds(200));
  gate.Open();
  owner.join();
  waiter.join();
  ASSERT_TRUE(first.result && second.result);
  EXPECT_FALSE(first.shared);
  EXPECT_TRUE(second.shared);
  EXPECT_EQ(*first.result, *second.result);
  EXPECT_EQ(AsInt(*second.result), 5);
}

TEST(Group, KeyIsFreeOnceDone) {
  Group g;
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    Group::Outcome o = g.Do(
        "k", [&]() -> Result<Value> { return Int(++calls); }, seconds(1));
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.shared);
  }
  EXPECT_EQ(calls, 3);
}

TEST(Group, HugeWaitLimitIsSafe) {
  Group g;
  Gate gate;
  std::atomic<bool> started{false};
  std::thread owner([&] {
    (void)g.Do(
        "k",
        [&]() -> Result<Value> {
          started = true;
          gate.Wait();
          return Int(1);
        },
        seconds(10));
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  Group::Outcome o{Fail("unset")};
  std::thread waiter([&] {
    o = g.Do(
        "k", []() -> Result<Value> { return Int(2); }, std::chrono::nanoseconds::max());
  });
  std::this_thread::sleep_for(milliseconds(100));
  gate.Open();
  owner.join();
  waiter.join();
  ASSERT_TRUE(o.result);
  EXPECT_EQ(AsInt(*o.result), 1);
}

}  // namespace
}  // namespace kyt::memoize
