/*
 * Checks what callers get back from a memoizer, and how often their computations run, across hits,
 * failures, expiry, flushes and exceptions. The concurrent tests hold a computation inside its
 * lambda at a Gate, wait until the other side has reached a known point, and only then open it, so
 * the interleaving is forced instead of left to sleeps. Tests that pass a fake clock move expiry
 * or wait limits with Advance, while Gate waits still run on real time. Results written by a
 * thread are read after that thread is joined.
 */
#include "memoize/memoizer.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memoize/testing/fixtures.h"
#include "utils/fake_clock.h"

namespace kyt::memoize {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Callers that arrive while one computation runs share it; all report a miss.
TEST(Memoize, ConcurrentCallersShareOneComputation) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing computation" : "succeeding computation");
    FakeClock clock;  // no sweeper (interval 0): only the late callers wait on the clock
    auto m = New(hours(3), nanoseconds(0), Options{.clock = &clock});
    constexpr int kCallers = 8;
    std::atomic<int> computed{0};
    Gate gate;
    const Error failure = Error::New("device unreachable");
    // Each slot starts as a failure and is written by one thread only, so the vector needs no
    // lock.
    std::vector<Result<Memoized>> got(kCallers, Fail("unset"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
      threads.emplace_back([&, i] {
        got[i] = m->Memoize("k", [&]() -> Result<Value> {
          computed++;
          if (!gate.Wait()) return Fail("gate never opened");
          if (fail) return Fail(failure);
          return Int(42);
        });
      });
    }
    // One of the 8 callers computes and 7 must be blocked before the gate opens. A caller arriving
    // later would find the key finished: it could report a hit, or after a failure compute again.
    ASSERT_TRUE(clock.AwaitWaiters(kCallers - 1));  // everyone but the computing caller
    gate.Open();
    for (auto& t : threads) t.join();
    EXPECT_EQ(computed.load(), 1);
    for (const auto& r : got) {
      if (fail) {
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error() == failure);
      } else {
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        EXPECT_EQ(AsInt(r->value), 42);
        EXPECT_FALSE(r->cached);
      }
    }
  }
}

TEST(Memoize, HitDoesNotCompute) {
  auto m = New();
  int computed = 0;
  // The value is the number of the run that made it, so a second result of 1 shows that it came
  // from the first run.
  auto compute = [&]() -> Result<Value> { return Int(++computed); };
  Result<Memoized> first = m->Memoize("k", compute);
  Result<Memoized> second = m->Memoize("k", compute);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->cached);
  EXPECT_TRUE(second->cached);
  EXPECT_EQ(AsInt(second->value), 1);
  EXPECT_EQ(second->value, first->value);  // the same object, not a copy
  EXPECT_EQ(computed, 1);
}

TEST(Memoize, FailureIsNotKept) {
  auto m = New();
  int calls = 0;
  auto compute = [&]() -> Result<Value> {
    // Only the first run fails, so the three lookups below are a failure, a computed 7 and a hit,
    // which leaves calls at 2.
    if (++calls == 1) return Fail("first try fails");
    return Int(7);
  };
  Result<Memoized> first = m->Memoize("k", compute);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), "first try fails");
  Result<Memoized> second = m->Memoize("k", compute);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->cached);
  EXPECT_EQ(AsInt(second->value), 7);
  EXPECT_TRUE(m->Memoize("k", compute)->cached);
  EXPECT_EQ(calls, 2);
}

TEST(Memoize, ExpiresAfterLifetimeWithoutSweep) {
  FakeClock clock;
  // The 6 hour sweep interval is longer than the 3 hours and 1 nanosecond the test advances, so
  // the lookup itself has to notice the expiry.
  auto m = New(hours(3), hours(6), Options{.clock = &clock});
  int computed = 0;
  auto compute = [&]() -> Result<Value> { return Int(++computed); };
  ASSERT_TRUE(m->Memoize("k", compute));
  clock.Advance(hours(3));
  EXPECT_TRUE(m->Memoize("k", compute)->cached);  // exactly the lifetime: still there
  // The hit just before must not have renewed the entry: its age still counts from when it was
  // stored, so one more nanosecond ends it.
  clock.Advance(nanoseconds(1));
  Result<Memoized> again = m->Memoize("k", compute);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cached);
  EXPECT_EQ(AsInt(again->value), 2);
}

TEST(Memoize, FlushForgets) {
  auto m = New();
  m->Flush();  // before any use: nothing to do, still usable
  int computed = 0;
  auto compute = [&]() -> Result<Value> { return Int(++computed); };
  ASSERT_TRUE(m->Memoize("a", compute));
  ASSERT_TRUE(m->Memoize("b", compute));
  m->Flush();
  m->Flush();
  Result<Memoized> a = m->Memoize("a", compute);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->cached);
  // The first "a" and "b" took runs 1 and 2, so 3 means that "a" was computed anew after the
  // flush.
  EXPECT_EQ(AsInt(a->value), 3);
  EXPECT_TRUE(m->Memoize("a", compute)->cached);
}

// A value computed across a flush belongs to the time before it and must not be served after.
TEST(Memoize, ComputationRunningAtFlushIsNotKept) {
  auto m = New();
  Gate gate;
  Gate started;
  std::atomic<int> computed{0};
  auto compute = [&]() -> Result<Value> {
    computed++;
    started.Open();
    if (!gate.Wait()) return Fail("gate never opened");
    return Int(1);
  };
  Result<Memoized> during = Fail("unset");
  std::thread t([&] { during = m->Memoize("k", compute); });
  ASSERT_TRUE(started.Wait());
  // The computation is still held here, so Flush has to return without waiting for it. If it did
  // wait, the gate would time out and the caller would get a failure instead of 1.
  m->Flush();
  gate.Open();
  t.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(AsInt(during->value), 1);
  Result<Memoized> after = m->Memoize("k", [&]() -> Result<Value> {
    computed++;
    return Int(2);
  });
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->cached);
  EXPECT_EQ(AsInt(after->value), 2);
  EXPECT_EQ(computed.load(), 2);
}

TEST(Memoize, DifferentKeysComputeInParallel) {
  auto m = New();
  Gate b_done;
  Result<Memoized> a = Fail("unset");
  std::thread ta([&] {
    a = m->Memoize("a", [&]() -> Result<Value> {
      // b_done opens only after the call for "b" has returned. If one key's computation blocked
      // another's, this wait would run out and "a" would fail with this message.
      if (!b_done.Wait()) return Fail("b never ran while a was computing");
      return Int(1);
    });
  });
  Result<Memoized> b = m->Memoize("b", [&]() -> Result<Value> { return Int(2); });
  b_done.Open();
  ta.join();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b);
}

TEST(Memoize, ThrowingComputeReachesEveryCallerAndFreesTheKey) {
  FakeClock clock;
  auto m = New(hours(3), nanoseconds(0), Options{.clock = &clock});
  Gate gate;
  Gate started;
  std::atomic<int> caught{0};
  auto compute = [&]() -> Result<Value> {
    started.Open();
    gate.Wait();
    throw std::runtime_error("stop");
  };
  std::thread owner([&] {
    try {
      (void)m->Memoize("k", compute);
    } catch (const std::runtime_error&) {
      caught++;
    }
  });
  // The owner must be inside compute before the second thread starts, otherwise either thread
  // could become the one that computes.
  ASSERT_TRUE(started.Wait());
  std::thread waiter([&] {
    try {
      (void)m->Memoize("k", compute);
    } catch (const std::runtime_error& e) {
      // The waiter has to receive the exception with its text intact, not a general error in its
      // place.
      if (std::string(e.what()) == "stop") caught++;
    }
  });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  gate.Open();
  owner.join();
  waiter.join();
  EXPECT_EQ(caught.load(), 2);
  // A key still held by the failed run would make this call wait or throw again; getting 3 shows
  // that its own lambda ran.
  Result<Memoized> next = m->Memoize("k", []() -> Result<Value> { return Int(3); });
  ASSERT_TRUE(next);
  EXPECT_EQ(AsInt(next->value), 3);
}

TEST(Memoize, WaitForAnotherCallerIsBounded) {
  FakeClock clock;
  auto m = New(hours(3), nanoseconds(0), Options{.wait_limit = milliseconds(50), .clock = &clock});
  Gate gate;
  Gate started;
  std::thread owner([&] {
    (void)m->Memoize("k", [&]() -> Result<Value> {
      started.Open();
      gate.Wait();
      return Int(1);
    });
  });
  ASSERT_TRUE(started.Wait());
  Result<Memoized> waited = Fail("unset");
  // The waiter's lambda would return 9, so a result of 9 would mean that it computed instead of
  // waiting.
  std::thread waiter([&] { waited = m->Memoize("k", []() -> Result<Value> { return Int(9); }); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(milliseconds(50) - nanoseconds(1));
  EXPECT_EQ(clock.Waiters(), 1u);  // one nanosecond short of the limit: still waiting
  clock.Advance(nanoseconds(1));
  // Joined before the gate opens, so the waiter can only have ended through its limit and not
  // through the owner's result.
  waiter.join();
  gate.Open();
  owner.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().Message(),
            "timed out waiting for a concurrent computation of the same key");
  // The waiter's timeout does not cancel the owner: its late value is still stored, so this lookup
  // is a hit and the lambda does not run.
  EXPECT_TRUE(m->Memoize("k", []() -> Result<Value> { return Int(9); })->cached);
}

// Many callers, few keys, and flushes in between: every answer is the key's own value.
TEST(Memoize, ConcurrentUseWithFlushes) {
  auto m = New();
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // Starting at t makes the threads both collide and differ: at i = 0 the six use keys 0, 1,
        // 2, 3, 4 and 0.
        int key = (t + i) % 5;
        Result<Memoized> r = m->Memoize(std::to_string(key), [key]() -> Result<Value> {
          if (key == 4) return Fail("four fails");
          return Int(key * 10);
        });
        // Key 3 must give 30 and key 4 must fail. Whether an answer was cached is not checked,
        // since that depends on how the flushes fall.
        if (key == 4 ? r.has_value() : (!r || AsInt(r->value) != key * 10)) wrong = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      m->Flush();
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong.load());
}

}  // namespace
}  // namespace kyt::memoize
