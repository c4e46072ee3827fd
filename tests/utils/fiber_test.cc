#include "utils/fiber.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/cancel.h"
#include "utils/fake_clock.h"
#include "utils/testing/child_reports.h"
#include "utils/testing/fiber_runner.h"
#include "utils/waiter.h"

namespace kyt {
namespace {

using namespace std::chrono_literals;
using testing::FiberRunner;

// Waits, in real time, until `done` holds; false after 5 s.
template <class F>
bool Eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(1ms)) {
    if (done()) return true;
  }
  return done();
}

// Parked fibers hold no thread: while three wait, the thread runs a fourth to its end, and each
// of the three resumes on the thread it parked on, in the order it was woken.
TEST(Fiber, ParkedFibersLeaveTheirThreadToOthersAndResumeOnIt) {
  FiberRunner runner;
  Waiter waiters[3];
  std::mutex mu;
  std::vector<int> resumed;
  std::vector<std::thread::id> threads;
  std::atomic<int> parked{0};
  for (int i = 0; i < 3; ++i) {
    runner.Start([&, i] {
      {
        std::lock_guard lock(mu);
        threads.push_back(std::this_thread::get_id());
      }
      ++parked;
      waiters[i].Wait();
      std::lock_guard lock(mu);
      resumed.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  ASSERT_TRUE(Eventually([&] { return parked == 3; }));
  std::promise<void> other;
  runner.Start([&] { other.set_value(); });
  ASSERT_EQ(other.get_future().wait_for(5s), std::future_status::ready);
  for (int i : {2, 0, 1}) {
    waiters[i].Wake();
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return !resumed.empty() && resumed.back() == i;
    }));
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(resumed, (std::vector<int>{2, 0, 1}));
  for (const auto& id : threads) EXPECT_EQ(id, runner.id());
}

// The same waits on a fiber and on a thread's own stack: a wake before the wait is kept, however
// many came; a deadline ends the wait when the clock reaches it, not before; a wake from another
// thread ends it early.
TEST(Waiter, WakesAndDeadlinesOnAFiberAndOnAThread) {
  for (bool on_fiber : {true, false}) {
    SCOPED_TRACE(on_fiber ? "on a fiber" : "on a thread");
    FakeClock clock;
    std::optional<FiberRunner> runner;
    if (on_fiber) runner.emplace(clock);
    // Runs `fn` where this case waits; its result once it is done.
    auto run = [&](std::function<bool()> fn) {
      auto done = std::make_shared<std::promise<bool>>();
      auto body = [fn = std::move(fn), done] { done->set_value(fn()); };
      if (runner) {
        runner->Start(body);
      } else {
        std::thread(body).detach();
      }
      return done->get_future();
    };
    Waiter w(clock);

    w.Wake();
    w.Wake();
    auto kept = run([&] { return w.WaitUntil(clock.Now() + 1s); });
    ASSERT_EQ(kept.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(kept.get());

    // The second wake was not kept: this one waits for its deadline.
    const auto start = clock.Now();
    auto timed = run([&] {
      bool woken = w.WaitUntil(start + 2s);
      EXPECT_EQ(clock.Now(), start + 2s);
      return woken;
    });
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(1999ms);
    ASSERT_TRUE(clock.AwaitWaiters(1));
    EXPECT_EQ(timed.wait_for(20ms), std::future_status::timeout);
    clock.Advance(1ms);
    ASSERT_EQ(timed.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(timed.get());

    auto woken = run([&] { return w.WaitUntil(clock.Now() + 1h); });
    ASSERT_TRUE(clock.AwaitWaiters(1));
    w.Wake();
    ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(woken.get());
  }
}

// Fibers parked with different deadlines resume as the clock passes each, earliest first; one
// woken before its deadline is not resumed again by it.
TEST(Fiber, DeadlinesResumeEachFiberOnceInTheirOrder) {
  FakeClock clock;
  std::mutex mu;
  std::vector<std::string> order;
  Waiter early(clock), late(clock), woken(clock);
  {
    FiberRunner runner(clock);
    auto wait = [&](Waiter& w, std::chrono::milliseconds limit, std::string name) {
      runner.Start([&, limit, name] {
        bool got = w.WaitUntil(clock.Now() + limit);
        std::lock_guard lock(mu);
        order.push_back(name + (got ? " woken" : " timed out"));
      });
    };
    wait(late, 300ms, "late");
    wait(woken, 200ms, "third");
    wait(early, 100ms, "early");
    ASSERT_TRUE(Eventually([&] { return clock.Waiters() == 1; }));  // the runner, until 100ms
    woken.Wake();
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return order.size() == 1;
    }));
    clock.Advance(100ms);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return order.size() == 2;
    }));
    clock.Advance(150ms);  // past the woken fiber's deadline: nothing to resume
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(50ms);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"third woken", "early timed out", "late timed out"}));
}

// What a thread holds for the call it serves goes with the call's fiber: the cancel token, errno
// and the exception being handled, even while another fiber of the thread sets its own.
TEST(Fiber, WhatTheThreadHoldsForACallGoesWithItsFiber) {
  struct Seen {
    bool own_token = false;
    int err = 0;
    std::string rethrown;
  };
  auto call = [](CancelToken& token, int err, Waiter& w, std::promise<Seen>& seen,
                 std::atomic<int>& parked) {
    ScopedCancelToken current(&token);
    errno = err;
    try {
      throw std::runtime_error("thrown by " + std::to_string(err));
    } catch (...) {
      ++parked;
      w.Wait();
      Seen s;
      s.own_token = CurrentCancelToken() == &token;
      s.err = errno;
      try {
        throw;
      } catch (const std::exception& e) {
        s.rethrown = e.what();
      }
      seen.set_value(s);
    }
  };
  FiberRunner runner;
  CancelToken a, b;
  Waiter wa, wb;
  std::promise<Seen> seen_a, seen_b;
  std::atomic<int> parked{0};
  std::promise<CancelToken*> between;
  runner.Start([&] { call(a, EAGAIN, wa, seen_a, parked); });
  runner.Start([&] { between.set_value(CurrentCancelToken()); });
  runner.Start([&] { call(b, EINTR, wb, seen_b, parked); });
  ASSERT_TRUE(Eventually([&] { return parked == 2; }));
  EXPECT_EQ(between.get_future().get(), nullptr);  // a's token stayed with a
  wa.Wake();
  auto got_a = seen_a.get_future();
  ASSERT_EQ(got_a.wait_for(5s), std::future_status::ready);
  wb.Wake();
  auto got_b = seen_b.get_future();
  ASSERT_EQ(got_b.wait_for(5s), std::future_status::ready);
  Seen sa = got_a.get(), sb = got_b.get();
  EXPECT_TRUE(sa.own_token);
  EXPECT_TRUE(sb.own_token);
  EXPECT_EQ(sa.err, EAGAIN);
  EXPECT_EQ(sb.err, EINTR);
  EXPECT_EQ(sa.rethrown, "thrown by " + std::to_string(EAGAIN));
  EXPECT_EQ(sb.rethrown, "thrown by " + std::to_string(EINTR));
}

// What a fiber lets out comes out of the call that ran it: its start, or the resume after a park.
TEST(Fiber, AnExceptionComesOutOfTheCallThatRanTheFiber) {
  FiberThread fibers(RealClock(), nullptr);
  std::function<void()> at_once = [] { throw std::runtime_error("at once"); };
  EXPECT_THROW(fibers.Start(at_once), std::runtime_error);
  Waiter w;
  std::function<void()> later = [&] {
    w.Wait();
    throw std::logic_error("after a park");
  };
  ASSERT_TRUE(fibers.Start(later));
  EXPECT_EQ(fibers.Live(), 1u);
  w.Wake();
  EXPECT_THROW(fibers.Resume(), std::logic_error);
  EXPECT_EQ(fibers.Live(), 0u);
}

int Deep(int n) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  if (n == 0) return frame[0];
  return Deep(n - 1) + frame[0];
}

// A fiber that runs past its stack stops the process at the guard page below it, instead of
// writing over whatever lies there.
TEST(FiberDeathTest, AnOverflowStopsAtTheGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FiberThread fibers(RealClock(), nullptr);
        std::function<void()> deep = [] { (void)Deep(64 * 1024); };
        (void)fibers.Start(deep);
      },
      "");
  // A sanitizer build's child says so in a report of its own.
  for (const std::string& report : kyt::testing::TakeChildReports()) {
    EXPECT_THAT(report, ::testing::AnyOf(::testing::HasSubstr("stack-overflow"),
                                         ::testing::HasSubstr("SEGV")));
  }
}

}  // namespace
}  // namespace kyt
