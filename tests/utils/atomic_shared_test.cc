#include "utils/atomic_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kyt {
namespace {

TEST(AtomicShared, CompareExchangeStoresOnlyOverWhatWasExpected) {
  AtomicShared<const int> slot;
  EXPECT_EQ(slot.Load(), nullptr);
  std::shared_ptr<const int> expected;
  auto one = std::make_shared<const int>(1);
  EXPECT_TRUE(slot.CompareExchange(expected, one));
  EXPECT_EQ(slot.Load(), one);

  // An equal number in another object is not the expected value.
  std::shared_ptr<const int> stale = std::make_shared<const int>(1);
  EXPECT_FALSE(slot.CompareExchange(stale, std::make_shared<const int>(2)));
  EXPECT_EQ(stale, one);  // told what is there
  EXPECT_EQ(slot.Load(), one);
}

// Readers, writers and first-value races at once: each reader sees nothing or a whole value, and
// the one first value wins for every thread (ThreadSanitizer checks the hand-overs).
TEST(AtomicShared, ThreadsAtOnceSeeWholeValuesAndOneFirstWinner) {
  struct Value {
    int a, b;
  };
  AtomicShared<const Value> first, changing;
  std::atomic<int> winners{0}, torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::shared_ptr<const Value> none;
      if (first.CompareExchange(none, std::make_shared<const Value>(Value{t, t}))) ++winners;
      for (int i = 0; i < 2000; ++i) {
        if (i % 4 == 0) changing.Store(std::make_shared<const Value>(Value{i, i}));
        auto v = changing.Load();
        if (v && v->a != v->b) ++torn;
        auto f = first.Load();
        if (!f || f->a != f->b) ++torn;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kyt
