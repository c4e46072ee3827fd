#include "memoize/expiring_store.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace kyt::memoize {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(ExpiringStore, LifetimeCountsFromEachSet) {
  FakeClock clock;
  ExpiringStore s(hours(3), hours(6), clock.Fn());
  EXPECT_FALSE(s.Get("k").has_value());
  s.Set("k", Int(1));
  clock.Advance(hours(2));
  s.Set("k", Int(2));  // replaces and restarts the lifetime
  clock.Advance(hours(2));
  ASSERT_TRUE(s.Get("k").has_value());
  EXPECT_EQ(AsInt(*s.Get("k")), 2);
  clock.Advance(hours(1) + nanoseconds(1));
  EXPECT_FALSE(s.Get("k").has_value());
  EXPECT_EQ(s.ItemCount(), 1u);  // found no more, but not swept yet
  s.DeleteExpired();
  EXPECT_EQ(s.ItemCount(), 0u);
}

TEST(ExpiringStore, SweepRemovesOnlyExpired) {
  FakeClock clock;
  ExpiringStore s(hours(3), milliseconds(5), clock.Fn());
  s.Set("old", Int(1));
  clock.Advance(hours(2));
  s.Set("new", Int(2));
  clock.Advance(hours(1) + nanoseconds(1));
  ASSERT_TRUE(Eventually([&] { return s.ItemCount() == 1; }));
  EXPECT_TRUE(s.Get("new").has_value());
}

TEST(ExpiringStore, NonPositiveOrHugeLifetimeKeepsForever) {
  for (nanoseconds life : {nanoseconds(0), nanoseconds(-1), nanoseconds::max()}) {
    FakeClock clock;
    ExpiringStore s(life, nanoseconds(0), clock.Fn());
    s.Set("k", Int(1));
    clock.Advance(hours(24 * 365 * 10));
    EXPECT_TRUE(s.Get("k").has_value()) << life.count();
  }
}

TEST(ExpiringStore, HugeIntervalStillClosesPromptly) {
  auto t0 = std::chrono::steady_clock::now();
  {
    ExpiringStore s(hours(3), nanoseconds::max());
    s.Set("k", Int(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ExpiringStore, FlushAndClose) {
  ExpiringStore s(hours(3), hours(6));
  s.Set("a", Int(1));
  s.Set("b", Int(2));
  s.Flush();
  EXPECT_EQ(s.ItemCount(), 0u);
  s.Set("a", Int(3));
  EXPECT_TRUE(s.Get("a").has_value());
  s.Close();
  EXPECT_EQ(s.ItemCount(), 0u);
  s.Set("a", Int(4));
  EXPECT_FALSE(s.Get("a").has_value());
  s.Close();
}

}  // namespace
}  // namespace kyt::memoize
