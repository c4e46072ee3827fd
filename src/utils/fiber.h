// Fibers: functions that run on stacks of their own, so that one that must wait can park and leave
// its thread to others until it is woken. A fiber runs only on the thread that started it, from
// its start to its end: compilers keep the addresses of thread-local objects across calls, so a
// fiber resumed elsewhere would use the first thread's. What the code on a fiber takes for the
// thread's own (the call's cancel token, errno, the exceptions being handled) goes with the fiber
// at every switch.
//
// A fiber parks through Waiter (utils/waiter.h); nothing else here is for the code on a fiber.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "utils/clock.h"

namespace kyt {

class Fiber;

// The fibers of one thread, made by that thread and used only there but for what says otherwise.
// The thread starts fibers, and resumes those that are ready: woken by another thread, or past the
// deadline they parked with. Each runs until it ends or parks again.
class FiberThread {
 public:
  // Every fiber's stack. The deepest road measured through the provider, a call whose arguments
  // nest as deep as they may, uses a quarter of it (62 KB, optimized); a reply at the XML
  // decoder's deepest nesting uses 7 KB.
  static constexpr std::size_t kStackSize = std::size_t{256} << 10;

  // `ready` runs when a parked fiber of this thread becomes ready, on whichever thread woke it and
  // under this object's lock: it may only note that and wake this thread, never call back in.
  // Deadlines go by `clock`, which outlives this object.
  FiberThread(Clock& clock, std::function<void()> ready);
  // Every fiber must have ended: a parked one keeps its thread.
  ~FiberThread();
  FiberThread(const FiberThread&) = delete;
  FiberThread& operator=(const FiberThread&) = delete;

  // Runs `fn` on a new fiber until it ends or parks. False, with `fn` untouched, when no stack
  // can be had. What `fn` throws comes out of the call that runs it then (this or Resume).
  bool Start(std::function<void()>& fn);

  // Resumes the fibers that are ready, those whose deadline has passed among them, until none is.
  void Resume();

  // Whether a fiber waits to be resumed: woken, or with a deadline passed (now, on the clock).
  bool HasReady();
  // The earliest deadline a parked fiber waits for.
  std::optional<Clock::TimePoint> NextDeadline() const;
  // Fibers started and not yet ended.
  std::size_t Live() const { return live_; }

  Clock& clock() const { return clock_; }

  // The fiber the calling thread runs, and its thread's FiberThread; null on a thread's own stack.
  static Fiber* CurrentFiber();
  static FiberThread* Current();

  // For Waiter. From the current fiber: leaves it until Wake or the deadline (on this object's
  // clock). A Wake that came since the last park makes this return at once.
  void Park(std::optional<Clock::TimePoint> deadline);
  // Any thread: makes `fiber`, of this thread, ready, or has its next park return at once.
  void Wake(Fiber* fiber);

 private:
  friend class Fiber;
  void Run(Fiber* f);
  void ExpireTimers();

  Clock& clock_;
  std::function<void()> ready_;
  // The thread's own context, and what the sanitizers need to know of its stack.
  struct Home;
  std::unique_ptr<Home> home_;
  std::size_t live_ = 0;
  // Under mu_: fibers woken and not yet resumed, and their states.
  std::mutex mu_;
  std::deque<Fiber*> ready_queue_;
  // The deadlines of parked fibers, each fiber's own taken out as it resumes; the thread's alone.
  std::multimap<Clock::TimePoint, Fiber*> timers_;
};

}  // namespace kyt
