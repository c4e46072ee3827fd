/*
 * Drives the Watchdog with a fake clock, first directly through a table of heartbeats and clock
 * steps, then through the service's Heartbeat. The watchdog's callback sets a flag the test waits
 * for in real time. Before the clock moves, the test waits until the watchdog itself is waiting on
 * it, so no step is taken too early.
 */
#include "plugin/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "plugin/testing/fixture.h"
#include "utils/fake_clock.h"

namespace kyt::plugin {
namespace {

using namespace std::chrono_literals;

// One heartbeat (arm) or a step of the clock, after which the watchdog has fired or not.
struct Step {
  enum Kind { kArm, kAdvance } kind;
  std::chrono::nanoseconds d;
  bool fired = false;  // after an advance
};
Step Arm(std::chrono::nanoseconds d) { return {Step::kArm, d}; }
Step Advance(std::chrono::nanoseconds d, bool fired) { return {Step::kAdvance, d, fired}; }

// Set from the watchdog's callback. The predicate reads the flag, so a firing before WaitFor is
// called is not missed.
struct Fired {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return fired; });
  }
};

TEST(Watchdog, EachHeartbeatMovesTheOneDeadline) {
  const std::chrono::nanoseconds kForever(std::numeric_limits<int64_t>::max());
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the second case the 10 s interval armed at 0.5 s puts the deadline at 10.5 s; the steps
  // reach 1.1 s and 10.1 s without firing, then 10.5 s.
  const std::vector<Case> cases = {
      {"the interval passes", {Arm(10s), Advance(9s, false), Advance(1s, true)}},
      {"a newer heartbeat keeps it alive past the older interval",
       {Arm(1s), Advance(500ms, false), Arm(10s), Advance(600ms, false), Advance(9s, false),
        Advance(400ms, true)}},
      {"a shorter interval takes over from a longer one",
       {Arm(10s), Advance(2s, false), Arm(1s), Advance(999ms, false), Advance(1ms, true)}},
      {"an interval past the clock's range counts as a century",
       {Arm(kForever), Advance(24h * 365 * 99, false), Advance(24h * 365, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    Fired fired;
    // Declared after clock and fired, so it is destroyed before the two things it refers to.
    Watchdog dog(clock, [&] {
      {
        std::lock_guard lock(fired.mu);
        fired.fired = true;
      }
      fired.cv.notify_all();
    });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      if (s.kind == Step::kArm) {
        dog.Arm(s.d);
        ASSERT_TRUE(clock.AwaitWaiters(1));
        continue;
      }
      clock.Advance(s.d);
      if (s.fired) {
        EXPECT_TRUE(fired.WaitFor(5s));
      } else {
        // Still waiting on the clock means the advance did not end the watch; reading the flag
        // earlier could miss a late firing.
        ASSERT_TRUE(clock.AwaitWaiters(1));
        std::lock_guard lock(fired.mu);
        EXPECT_FALSE(fired.fired);
      }
    }
  }
}

TEST(Watchdog, HeartbeatOfTheServiceArmsIt) {
  FakeClock clock;
  Fired fired;
  testing::TestProvider svc(memoize::New(), std::make_unique<Watchdog>(clock, [&] {
                              {
                                std::lock_guard lock(fired.mu);
                                fired.fired = true;
                              }
                              fired.cv.notify_all();
                            }));
  pb::HeartbeatReq zero;
  auto refused = svc.Heartbeat(zero);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "heartbeat failed, requested interval is 0");

  pb::HeartbeatReq hb;
  // In nanoseconds: 2 s, so 1999 ms must not fire and one more must.
  hb.Interval = 2'000'000'000;
  ASSERT_TRUE(svc.Heartbeat(hb).has_value());
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(1999ms);
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(1ms);
  EXPECT_TRUE(fired.WaitFor(5s));
}

}  // namespace
}  // namespace kyt::plugin
