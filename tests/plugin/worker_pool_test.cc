#include "plugin/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/cancel.h"
#include "utils/fake_clock.h"
#include "utils/waiter.h"

namespace kyt::plugin {
namespace {

using namespace std::chrono_literals;

// Tasks that wait for a gate, so the test sees how many run at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool open = false;
  void Run() {
    std::unique_lock lock(mu);
    peak = std::max(peak, ++running);
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return open; });
    --running;
    ++done;
    cv.notify_all();
  }
  bool WaitFor(std::function<bool()> what) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, std::move(what));
  }
};

TEST(WorkerPool, NeverMoreThreadsThanItsBound) {
  Gate gate;
  std::promise<void> idle;
  WorkerPool pool(3, 1ms, [&] { idle.set_value(); });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 3; }));
  EXPECT_EQ(pool.Threads(), 3u);
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.done == 10; }));
  EXPECT_EQ(gate.peak, 3);
  // Once the work stops, the threads end and the last one says so.
  EXPECT_EQ(idle.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.Threads(), 0u);
}

// A thread started for a task finds it queued, even when its idle time ends at once: it must not
// end, as the last one, before the task it was started for is there, leaving that task to nobody.
TEST(WorkerPool, AThreadStartedForATaskRunsIt) {
  std::mutex mu;
  std::condition_variable cv;
  int ended = 0;
  WorkerPool pool(1, 0ms, [&] {
    std::lock_guard lock(mu);
    ++ended;
    cv.notify_all();
  });
  for (int i = 0; i < 500; ++i) {
    std::promise<void> ran;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "task " << i;
    // Its thread ends at once after it; the next task starts a new one.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return ended == i + 1; })) << "task " << i;
  }
}

// A burst of tasks: every thread is started by the pool's own starter, none by the submitting
// thread (in the provider a call queue's, which has its other calls to answer), until every task
// runs on a thread of its own.
TEST(WorkerPool, ABurstStartsItsThreadsOffTheSubmittingThread) {
  std::mutex mu;
  std::vector<std::thread::id> starters;  // who started each thread, in order
  auto start = [&](std::function<void()> body) {
    {
      std::lock_guard lock(mu);
      starters.push_back(std::this_thread::get_id());
    }
    WorkerPool::StartThread(std::move(body));
  };
  constexpr int kTasks = 12;
  Gate gate;
  WorkerPool pool(kTasks, WorkerPool::kDefaultIdleEnd, nullptr, RealClock(), start);
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == kTasks; }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(starters.size(), size_t{kTasks});
    for (int i = 0; i < kTasks; ++i) EXPECT_NE(starters[i], std::this_thread::get_id()) << i;
  }
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(gate.WaitFor([&] { return gate.done == kTasks; }));
  EXPECT_TRUE(pool.Stop(5s));
}

// Workers prepared ahead start on the preparing thread, within the bound, and take the first
// tasks without another start; one that cannot start leaves the work to the starter.
TEST(WorkerPool, PreparedWorkersStartOnTheCallerAndTakeTheFirstTasks) {
  std::mutex mu;
  std::vector<std::thread::id> starters;
  bool refuse = false;
  auto start = [&](std::function<void()> body) {
    {
      std::lock_guard lock(mu);
      starters.push_back(std::this_thread::get_id());
      if (refuse)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    WorkerPool::StartThread(std::move(body));
  };
  {
    Gate gate;
    WorkerPool pool(2, WorkerPool::kDefaultIdleEnd, nullptr, RealClock(), start);
    ASSERT_TRUE(pool.Prepare(5));
    EXPECT_EQ(pool.Threads(), 2u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
    ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 2; }));
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(starters.size(), 2u);
      for (auto id : starters) EXPECT_EQ(id, std::this_thread::get_id());
    }
    {
      std::lock_guard lock(gate.mu);
      gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(gate.WaitFor([&] { return gate.done == 2; }));
    EXPECT_TRUE(pool.Stop(5s));
  }
  {
    std::lock_guard lock(mu);
    starters.clear();
    refuse = true;
  }
  WorkerPool pool(2, WorkerPool::kDefaultIdleEnd, nullptr, RealClock(), start);
  ASSERT_TRUE(pool.Prepare(1));
  EXPECT_EQ(pool.Threads(), 0u);
  {
    std::lock_guard lock(mu);
    refuse = false;
  }
  std::promise<void> ran;
  ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(mu);
  ASSERT_EQ(starters.size(), 2u);
  EXPECT_NE(starters[1], std::this_thread::get_id());
  EXPECT_TRUE(pool.Stop(5s));
}

// Connects hold only their share of the threads and only a few per address, taking the addresses
// in turn; calls get the threads left whatever number of connects waits.
TEST(WorkerPool, ConnectsWaitApartWithinTheirLimits) {
  struct Gates {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, int> running;
    int calls = 0;
    bool open = false;
    void Run(const std::string& what) {
      std::unique_lock lock(mu);
      ++running[what];
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return open; });
      --running[what];
      cv.notify_all();
    }
    bool WaitFor(std::function<bool()> what) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, 5s, std::move(what));
    }
  } g;
  WorkerPool::Options o;
  o.threads = 6;
  o.connectThreads = 4;
  o.connectsPerAddress = 3;
  WorkerPool pool(o);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.SubmitConnect("dead", [&] { g.Run("dead"); }));
  ASSERT_TRUE(g.WaitFor([&] { return g.running["dead"] == 3; }));
  // Behind a long queue of the first address: the other one's connect runs at once.
  ASSERT_TRUE(pool.SubmitConnect("other", [&] { g.Run("other"); }));
  ASSERT_TRUE(pool.SubmitConnect("other", [&] { g.Run("other"); }));
  ASSERT_TRUE(g.WaitFor([&] { return g.running["other"] == 1; }));
  // The connects' share is taken; calls get the two threads left.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { g.Run("call"); }));
  ASSERT_TRUE(g.WaitFor([&] { return g.running["call"] == 2; }));
  {
    std::lock_guard lock(g.mu);
    EXPECT_EQ(g.running["dead"], 3);
    EXPECT_EQ(g.running["other"], 1);
  }
  EXPECT_EQ(pool.Threads(), 6u);
  {
    std::lock_guard lock(g.mu);
    g.open = true;
  }
  g.cv.notify_all();
  ASSERT_TRUE(g.WaitFor(
      [&] { return g.running["dead"] == 0 && g.running["other"] == 0 && g.running["call"] == 0; }));
  EXPECT_TRUE(pool.Stop(5s));
}

// Tasks that each wait to be let go by name, recording the order they started in.
struct Turnstile {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
  std::set<std::string> open;
  int running = 0;
  std::function<void()> Task(std::string name) {
    return [this, name] {
      std::unique_lock lock(mu);
      started.push_back(name);
      ++running;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return open.contains(name); });
      --running;
      cv.notify_all();
    };
  }
  void Let(const std::string& name) {
    {
      std::lock_guard lock(mu);
      open.insert(name);
    }
    cv.notify_all();
  }
  bool WaitFor(std::function<bool()> what) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, std::move(what));
  }
};

// A lane's calls hold at most its share of threads; the others wait without one and start in the
// order they came, each as one of the lane's calls ends. Other lanes and plain calls run beside.
TEST(WorkerPool, ALanesCallsHoldItsShareOfThreadsAndStartInOrder) {
  Turnstile t;
  WorkerPool::Options o;
  o.threads = 8;
  WorkerPool pool(o);
  ASSERT_EQ(WorkerPool::kDefaultCallsPerLane, 2u);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.SubmitInLane(7, t.Task("slow" + std::to_string(i))));
  }
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 2; }));
  ASSERT_TRUE(pool.SubmitInLane(8, t.Task("other")));
  ASSERT_TRUE(pool.Submit(t.Task("call")));
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 4; }));
  EXPECT_EQ(pool.Threads(), 4u);
  EXPECT_EQ(pool.WaitingInLanes(), 4u);
  // Each end lets exactly the next one in.
  for (const char* next : {"slow2", "slow3", "slow4", "slow5"}) {
    SCOPED_TRACE(next);
    std::string done;
    {
      std::lock_guard lock(t.mu);
      for (const auto& name : t.started) {
        if (name.starts_with("slow") && !t.open.contains(name)) {
          done = name;
          break;
        }
      }
    }
    t.Let(done);
    ASSERT_TRUE(t.WaitFor([&] { return t.started.back() == next && t.running == 4; }));
  }
  for (const char* name : {"slow4", "slow5", "other", "call"}) t.Let(name);
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 0; }));
  std::vector<std::string> slow;
  for (const auto& name : t.started) {
    if (name.starts_with("slow")) slow.push_back(name);
  }
  // The first two start at once, in either order.
  ASSERT_EQ(slow.size(), 6u);
  if (slow[0] == "slow1") std::swap(slow[0], slow[1]);
  EXPECT_EQ(slow, (std::vector<std::string>{"slow0", "slow1", "slow2", "slow3", "slow4", "slow5"}));
  EXPECT_TRUE(pool.Stop(5s));
}

// A call that waits in its lane leaves it as soon as its token is cancelled, cancelled before it
// came or while it waits: it never runs, it is destroyed off the cancelling thread, and the next
// one takes its place in turn.
TEST(WorkerPool, ACallGivenUpInItsLaneLeavesAtOnce) {
  struct Case {
    const char* what;
    bool before;  // cancelled before it is submitted
  };
  for (const Case& c : {Case{"cancelled while it waits", false}, Case{"cancelled before", true}}) {
    SCOPED_TRACE(c.what);
    CancelToken token, unused;
    Turnstile t;
    WorkerPool::Options o;
    o.callsPerLane = 1;
    WorkerPool pool(o);
    ASSERT_TRUE(pool.SubmitInLane(1, t.Task("first"), &unused));
    ASSERT_TRUE(t.WaitFor([&] { return t.running == 1; }));

    std::promise<std::thread::id> destroyed;
    std::atomic<bool> ran{false};
    // The task holds the only reference: its end is the task's.
    auto task = [guard = std::shared_ptr<void>(
                     nullptr, [&](void*) { destroyed.set_value(std::this_thread::get_id()); }),
                 &ran] { ran = true; };
    if (c.before) token.Cancel();
    ASSERT_TRUE(pool.SubmitInLane(1, std::move(task), &token));
    ASSERT_TRUE(pool.SubmitInLane(1, t.Task("next"), &unused));
    if (!c.before) token.Cancel();
    auto gone = destroyed.get_future();
    ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
    EXPECT_NE(gone.get(), std::this_thread::get_id());
    EXPECT_EQ(pool.WaitingInLanes(), 1u);

    t.Let("first");
    ASSERT_TRUE(t.WaitFor([&] { return t.started.size() == 2; }));
    EXPECT_EQ(t.started[1], "next");
    t.Let("next");
    EXPECT_TRUE(pool.Stop(5s));
    EXPECT_FALSE(ran);
  }
}

// A connect's task runs at a lower priority than the calls from where it asks until it answers; a
// call after it, on whichever thread, runs at the priority the pool was started with.
TEST(WorkerPool, ConnectsRunAtALowerPriorityAndCallsDoNot) {
  struct Seen {
    int nice = 0;
    int policy = -1;
  };
  auto look = [] {
    Seen s;
    errno = 0;
    s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    sched_param param{};
    (void)::pthread_getschedparam(::pthread_self(), &s.policy, &param);
    return s;
  };
  const Seen base = look();
  ASSERT_EQ(base.policy, SCHED_OTHER);
  WorkerPool pool(1);
  for (int round = 0; round < 3; ++round) {
    std::promise<Seen> connect, answering, call;
    auto connected = connect.get_future();
    auto answered = answering.get_future();
    auto called = call.get_future();
    ASSERT_TRUE(pool.SubmitConnect("device", [&] {
      WorkerPool::LowerPriority();
      connect.set_value(look());
      // What the connect does to answer runs at the usual priority.
      WorkerPool::EndLowPriority();
      answering.set_value(look());
    }));
    ASSERT_EQ(connected.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(pool.Submit([&] {
      // Only a connect's task lowers itself.
      WorkerPool::LowerPriority();
      call.set_value(look());
    }));
    ASSERT_EQ(called.wait_for(5s), std::future_status::ready);
    Seen c = connected.get(), a = answered.get(), k = called.get();
    EXPECT_EQ(a.policy, SCHED_OTHER) << round;
    // Unless the nice value could not be raised again: then the thread ends after the task.
    EXPECT_GE(a.nice, base.nice) << round;
    EXPECT_EQ(c.policy, SCHED_BATCH) << round;
    // Without the right to raise the nice value again, the connects after the first that
    // found so (in this process) keep only the batch policy.
    EXPECT_GE(c.nice, base.nice) << round;
    EXPECT_EQ(k.policy, SCHED_OTHER) << round;
    EXPECT_EQ(k.nice, base.nice) << round;
  }
  EXPECT_TRUE(pool.Stop(5s));
}

// A call that waits parks its fiber: the one thread runs the calls behind it meanwhile, and
// resumes it, on that same thread, once woken.
TEST(WorkerPool, AWaitingCallLeavesItsThreadToTheOthers) {
  WorkerPool pool(1);
  Waiter reply;
  std::promise<std::thread::id> parked, resumed;
  ASSERT_TRUE(pool.Submit([&] {
    parked.set_value(std::this_thread::get_id());
    reply.Wait();
    resumed.set_value(std::this_thread::get_id());
  }));
  auto first = parked.get_future();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  const std::thread::id thread = first.get();
  for (int i = 0; i < 3; ++i) {
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(std::this_thread::get_id()); }));
    auto other = ran.get_future();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << i;
    EXPECT_EQ(other.get(), thread) << i;
  }
  reply.Wake();
  auto second = resumed.get_future();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), thread);
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_TRUE(pool.Stop(5s));
}

// A thread keeping a parked call does not end for want of work, however long the call waits (on
// its deadline here); once the call is done, the thread ends after its idle time as any other.
TEST(WorkerPool, AThreadKeepingAWaitingCallEndsOnlyAfterIt) {
  FakeClock clock;
  std::promise<void> idle;
  WorkerPool pool(
      2, WorkerPool::kDefaultIdleEnd, [&] { idle.set_value(); }, clock);
  Waiter reply(clock);
  std::atomic<bool> woken{true};
  std::promise<void> done;
  ASSERT_TRUE(pool.Submit([&] {
    woken = reply.WaitUntil(clock.Now() + 10s);
    done.set_value();
  }));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(9s);  // far past the idle time
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(pool.Threads(), 1u);
  clock.Advance(1s);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(woken);
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(WorkerPool::kDefaultIdleEnd);
  ASSERT_EQ(idle.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.Threads(), 0u);
}

// A connect blocks its thread, so it never runs where calls are parked: with the one thread of
// the bound keeping a waiting call, the connect gets a thread beyond it, and that thread takes no
// call while the threads keeping calls fill the bound.
TEST(WorkerPool, ConnectsGetAThreadWhileCallsWaitOnEveryOne) {
  WorkerPool::Options o;
  o.threads = 1;
  WorkerPool pool(o);
  Waiter reply;
  std::promise<std::thread::id> parked;
  ASSERT_TRUE(pool.Submit([&] {
    parked.set_value(std::this_thread::get_id());
    reply.Wait();
  }));
  auto caller = parked.get_future();
  ASSERT_EQ(caller.wait_for(5s), std::future_status::ready);
  const std::thread::id callThread = caller.get();
  Turnstile t;
  ASSERT_TRUE(pool.SubmitConnect("device", t.Task("connect")));
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 1; }));
  EXPECT_EQ(pool.Threads(), 2u);
  std::promise<std::thread::id> later;
  ASSERT_TRUE(pool.Submit([&] { later.set_value(std::this_thread::get_id()); }));
  auto next = later.get_future();
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.get(), callThread);
  t.Let("connect");
  reply.Wake();
  EXPECT_TRUE(pool.Stop(5s));
}

// Once the call and the connect are done, the two threads are past the bound of one and keep no
// fibers: a new call still runs at once, not after one of them ends for want of work.
TEST(WorkerPool, ACallRunsAtOnceOnceTheThreadsBeyondTheBoundKeepNoFibers) {
  FakeClock clock;  // never advanced: no thread ends for want of work
  WorkerPool::Options o;
  o.threads = 1;
  o.clock = &clock;
  WorkerPool pool(o);
  Waiter reply;
  std::promise<void> parked, replied;
  ASSERT_TRUE(pool.Submit([&] {
    parked.set_value();
    reply.Wait();
    replied.set_value();
  }));
  ASSERT_EQ(parked.get_future().wait_for(5s), std::future_status::ready);
  Turnstile t;
  ASSERT_TRUE(pool.SubmitConnect("device", t.Task("connect")));
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 1; }));
  t.Let("connect");
  ASSERT_TRUE(t.WaitFor([&] { return t.running == 0; }));
  reply.Wake();
  ASSERT_EQ(replied.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(clock.AwaitWaiters(2));  // both threads idle
  EXPECT_EQ(pool.Threads(), 2u);
  std::promise<void> ran;
  ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pool.Stop(5s));
}

// Threads that cannot start (a default stack no system can map): the call's task fails when no
// thread is left to run it, and waits for the running one otherwise; the process lives on.
class HugeDefaultStack {
 public:
  HugeDefaultStack() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~HugeDefaultStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(WorkerPool, ThreadThatCannotStartFailsOnlyWhenNoneRuns) {
  {
    // Not even the starter: the task fails at once.
    WorkerPool pool(2);
    HugeDefaultStack huge;
    Status st = pool.Submit([] {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().rfind("cannot start a worker thread: ", 0), 0u)
        << st.error().Message();
    EXPECT_EQ(pool.Threads(), 0u);
  }
  WorkerPool pool(2, 1ms);
  ASSERT_TRUE(pool.Prepare());
  {
    // No worker can start and none runs: the task is dropped, and so answered by what it holds.
    HugeDefaultStack huge;
    std::promise<void> dropped;
    auto guard = std::shared_ptr<void>(nullptr, [&](void*) { dropped.set_value(); });
    ASSERT_TRUE(pool.Submit([guard] {}));
    guard.reset();
    EXPECT_EQ(dropped.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pool.Threads(), 0u);
  }
  Gate gate;
  ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
  std::promise<void> ran;
  {
    HugeDefaultStack huge;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));  // the busy thread takes it next
    EXPECT_EQ(pool.Threads(), 1u);
  }
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pool.Stop(5s));
}

TEST(WorkerPool, StopDropsWaitingTasksAndRefusesNewOnes) {
  Gate gate;
  std::atomic<int> later{0};
  CancelToken token;
  WorkerPool pool(1);
  ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
  ASSERT_TRUE(pool.Submit([&] { ++later; }));
  // Queued with the calls, and waiting in their lane.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.SubmitInLane(
        5, [&] { ++later; }, &token));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
  EXPECT_FALSE(pool.Stop(0ms));  // the running task is not waited for
  EXPECT_FALSE(pool.Submit([&] { ++later; }));
  EXPECT_FALSE(pool.SubmitInLane(
      5, [&] { ++later; }, &token));
  token.Cancel();  // finds none of them
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  EXPECT_TRUE(pool.Stop(5s));
  EXPECT_EQ(later, 0);
}

// Idle threads go after the default idle time, not before, each counted from its own last task;
// the hook runs once, on the last of them.
TEST(WorkerPool, IdleThreadsEndOnTimeAndTheLastOneRunsTheHook) {
  FakeClock clock;
  Gate gate;
  std::atomic<int> hooks{0};
  std::promise<void> idle;
  WorkerPool pool(
      WorkerPool::kDefaultThreads, WorkerPool::kDefaultIdleEnd,
      [&] {
        if (++hooks == 1) idle.set_value();
      },
      clock);
  ASSERT_EQ(WorkerPool::kDefaultIdleEnd, 2s);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Run(); }));
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 3; }));
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(clock.AwaitWaiters(3));  // all three idle

  clock.Advance(1500ms);
  // One more task: the thread that takes it starts its idle time again.
  std::promise<void> ran;
  ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(clock.AwaitWaiters(3));

  clock.Advance(499ms);
  EXPECT_EQ(clock.Waiters(), 3u);
  EXPECT_EQ(pool.Threads(), 3u);
  // The two that stayed idle reach 2 s. Their wake-up also stirs the third, which waits again.
  clock.Advance(1ms);
  EXPECT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(hooks, 0);

  clock.Advance(1499ms);
  EXPECT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(hooks, 0);
  // Only the last to end runs the hook: had the other two not gone, nothing would be ready.
  clock.Advance(1ms);
  ASSERT_EQ(idle.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pool.Stop(0ms));
  EXPECT_EQ(pool.Threads(), 0u);
  EXPECT_EQ(hooks, 1);
}

}  // namespace
}  // namespace kyt::plugin
