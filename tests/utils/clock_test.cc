/*
 * Exercises a clock whose time moves only when told to, then checks the real clock against the
 * same wait contract. Most waits run on a thread of their own: the test starts it, calls
 * AwaitWaiters until the clock counts it, moves time or sets the condition, and joins before
 * trusting the result. That order matters, because a deadline is counted from the moment the wait
 * begins. The clock is held by reference on those threads, so it is declared ahead of the waiters
 * and outlives them.
 */
#include "utils/clock.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/fake_clock.h"

namespace kyt {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// One waiter on a fake clock, run on its own thread.
struct Waiter {
  // Guards flag; result is atomic instead, because the test reads it without the lock while the
  // thread may still be running.
  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;
  std::atomic<int> result{-1};  // -1 while waiting, then 0 (timed out) or 1 (condition held)
  std::thread thread;

  void Start(Clock& clock, nanoseconds limit) {
    thread = std::thread([this, &clock, limit] {
      std::unique_lock lock(mu);
      result = clock.WaitFor(lock, cv, limit, [this] { return flag; }) ? 1 : 0;
    });
  }
  void Set() {
    {
      // Changing flag under the lock keeps the change from falling between the waiter's check of
      // its condition and its going to sleep, where the notification would be lost.
      std::lock_guard guard(mu);
      flag = true;
    }
    cv.notify_all();
  }
  // Ends the wait first, so a failed check cannot leave the test hanging on the join.
  ~Waiter() {
    Set();
    if (thread.joinable()) thread.join();
  }
};

TEST(FakeClock, TimeMovesOnlyForward) {
  FakeClock clock;
  const Clock::TimePoint start = clock.Now();
  clock.Advance(seconds(3));
  EXPECT_EQ(clock.Now() - start, seconds(3));
  // Negative and zero steps change nothing, so the total stays at 3 s.
  clock.Advance(seconds(-5));
  clock.Advance(nanoseconds(0));
  EXPECT_EQ(clock.Now() - start, seconds(3));
  EXPECT_EQ(clock.After(seconds(2)) - clock.Now(), seconds(2));
  EXPECT_EQ(clock.After(seconds(-2)), clock.Now());
  // The longest duration is about 292 years, and adding it to the current time could overflow.
  // After caps it at 100 years of 365 days.
  EXPECT_EQ(clock.After(nanoseconds::max()) - clock.Now(), hours(24 * 365 * 100));
}

// Wall time moves with Advance, and a step of it leaves steady time where it was.
TEST(FakeClock, WallTimeMovesWithAdvanceAndStepsAlone) {
  FakeClock clock;
  const Clock::TimePoint start = clock.Now();
  const Clock::WallTime wall = clock.WallNow();
  clock.Advance(seconds(3));
  EXPECT_EQ(clock.WallNow() - wall, seconds(3));
  clock.SetWall(wall - hours(1));
  EXPECT_EQ(clock.WallNow(), wall - hours(1));
  EXPECT_EQ(clock.Now() - start, seconds(3));
}

TEST(FakeClock, WaitEndsExactlyAtItsDeadline) {
  FakeClock clock;
  Waiter w;
  w.Start(clock, seconds(10));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(seconds(10) - nanoseconds(1));
  EXPECT_EQ(clock.Waiters(), 1u);
  EXPECT_EQ(w.result.load(), -1);
  clock.Advance(nanoseconds(1));
  EXPECT_EQ(clock.Waiters(), 0u);  // gone by the time Advance returns
  // The clock drops the waiter before the thread has stored its result, so only the join makes the
  // value final.
  w.thread.join();
  EXPECT_EQ(w.result.load(), 0);
}

TEST(FakeClock, ConditionEndsTheWaitWithoutTimePassing) {
  FakeClock clock;
  Waiter w;
  w.Start(clock, hours(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  w.Set();
  w.thread.join();
  EXPECT_EQ(w.result.load(), 1);
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(FakeClock, AdvanceEndsOnlyTheWaitsThatAreDue) {
  FakeClock clock;
  // The equal limits check that one step ends both waits, and the longest one that a capped
  // deadline stays far away.
  const nanoseconds limits[] = {seconds(1), seconds(2), seconds(2), seconds(5), nanoseconds::max()};
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (nanoseconds limit : limits) {
    waiters.push_back(std::make_unique<Waiter>());
    waiters.back()->Start(clock, limit);
  }
  ASSERT_TRUE(clock.AwaitWaiters(std::size(limits)));
  struct Step {
    nanoseconds advance;
    std::vector<int> want;  // per waiter
  };
  // Steps add up: the clock stands at 999 ms, 1 s, 2 s and then 1 h 2 s after the start.
  const Step steps[] = {
      {milliseconds(999), {-1, -1, -1, -1, -1}},
      {milliseconds(1), {0, -1, -1, -1, -1}},
      {seconds(1), {0, 0, 0, -1, -1}},
      {hours(1), {0, 0, 0, 0, -1}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.advance.count());
    clock.Advance(s.advance);
    for (size_t i = 0; i < waiters.size(); ++i) {
      // Joins only threads due to have ended, since joining one still waiting would hang. A thread
      // joined in an earlier step is no longer joinable and is skipped.
      if (s.want[i] == 0 && waiters[i]->thread.joinable()) waiters[i]->thread.join();
      EXPECT_EQ(waiters[i]->result.load(), s.want[i]) << "waiter " << i;
    }
  }
  waiters.back()->Set();  // the century-long wait ends by its condition
}

// With nothing left to wait for, the answer is just the condition's value. No other thread exists
// to notify or advance, so a wait that blocked here would never return.
TEST(FakeClock, NoLimitDoesNotBlock) {
  FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  for (nanoseconds limit : {nanoseconds(0), nanoseconds(-1), nanoseconds::min()}) {
    SCOPED_TRACE(limit.count());
    EXPECT_FALSE(clock.WaitFor(lock, cv, limit, [] { return false; }));
    EXPECT_TRUE(clock.WaitFor(lock, cv, limit, [] { return true; }));
  }
  EXPECT_TRUE(lock.owns_lock());
}

TEST(FakeClock, SleepEndsWhenTimeHasPassed) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(milliseconds(250));
    woke = true;
  });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(milliseconds(249));
  // One millisecond short of the 250 ms, the sleeper has to be still asleep.
  EXPECT_FALSE(woke.load());
  clock.Advance(milliseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(FakeClock, AwaitWaitersIsBounded) {
  FakeClock clock;
  EXPECT_TRUE(clock.AwaitWaiters(0, milliseconds(0)));
  // Nobody advances the fake clock here, so the limit has to run in real time.
  EXPECT_FALSE(clock.AwaitWaiters(1, milliseconds(1)));
}

// Conditions and deadlines arriving at once: every wait ends, none misses its wake-up.
TEST(FakeClock, ConcurrentNotifiesAndAdvancesEndEveryWait) {
  FakeClock clock;
  constexpr int kWaiters = 16;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    // Limits cycle through 1, 2, 3 and 4 ms, and the four advances below reach the last of them.
    waiters.back()->Start(clock, milliseconds(1 + i % 4));
  }
  ASSERT_TRUE(clock.AwaitWaiters(kWaiters));
  std::thread notifier([&] {
    for (int i = 0; i < kWaiters; i += 2) waiters[i]->Set();
  });
  for (int i = 0; i < 4; ++i) clock.Advance(milliseconds(1));
  notifier.join();
  for (int i = 0; i < kWaiters; ++i) {
    waiters[i]->thread.join();
    // Even waiters may end by flag or by deadline, depending on which thread gets there first, so
    // only the odd ones, which are never set, have a certain result.
    if (i % 2 == 1) {
      EXPECT_EQ(waiters[i]->result.load(), 0) << i;
    }
  }
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(RealClock, WaitEndsByConditionOrLimit) {
  Clock& clock = RealClock();
  Waiter w;
  w.Start(clock, seconds(30));
  // This may run before the wait has begun; the condition is then already true and the wait ends
  // at once.
  w.Set();
  w.thread.join();
  EXPECT_EQ(w.result.load(), 1);

  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  const Clock::TimePoint start = clock.Now();
  EXPECT_FALSE(clock.WaitFor(lock, cv, milliseconds(5), [] { return false; }));
  EXPECT_GE(clock.Now() - start, milliseconds(5));
}

}  // namespace
}  // namespace kyt
