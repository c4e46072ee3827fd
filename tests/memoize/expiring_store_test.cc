#include "memoize/expiring_store.h"

#include <gtest/gtest.h>

#include "memoize/testing/fixtures.h"
#include "utils/fake_clock.h"

namespace kyt::memoize {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(ExpiringStore, LifetimeCountsFromEachSet) {
  FakeClock clock;
  ExpiringStore s(hours(3), hours(6), clock);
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

// The sweeper waits on the clock; each step lets it finish a sweep and wait again.
TEST(ExpiringStore, SweepRemovesOnlyExpired) {
  FakeClock clock;
  ExpiringStore s(hours(3), milliseconds(5), clock);
  ASSERT_TRUE(clock.AwaitWaiters(1));
  s.Set("old", Int(1));
  clock.Advance(milliseconds(4));
  EXPECT_EQ(clock.Waiters(), 1u);  // not yet time to sweep
  clock.Advance(hours(2));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(s.ItemCount(), 1u);  // swept, but nothing had expired
  s.Set("new", Int(2));
  clock.Advance(hours(1) + nanoseconds(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(s.ItemCount(), 1u);
  EXPECT_TRUE(s.Get("new").has_value());
}

TEST(ExpiringStore, NonPositiveOrHugeLifetimeKeepsForever) {
  for (nanoseconds life : {nanoseconds(0), nanoseconds(-1), nanoseconds::max()}) {
    SCOPED_TRACE(life.count());
    FakeClock clock;
    ExpiringStore s(life, nanoseconds(0), clock);
    s.Set("k", Int(1));
    clock.Advance(hours(24 * 365 * 10));
    EXPECT_TRUE(s.Get("k").has_value());
  }
}

// Closing wakes the sweeper: no time needs to pass on the clock.
TEST(ExpiringStore, HugeIntervalStillCloses) {
  FakeClock clock;
  {
    ExpiringStore s(hours(3), nanoseconds::max(), clock);
    s.Set("k", Int(1));
    ASSERT_TRUE(clock.AwaitWaiters(1));
  }
  EXPECT_EQ(clock.Waiters(), 0u);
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
