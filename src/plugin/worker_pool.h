// The threads that run calls which may wait on a device or on the host. Their number has a bound
// whatever the number of devices: threads start as work arrives, up to the bound, and end after a
// while without work. Threads are started by the pool's own starter thread, never by whoever
// submits: the call queues that hand work over have their other calls to answer meanwhile (only
// Prepare starts some ahead of the work, on its caller).
//
// Two kinds of work wait apart. Calls are taken first, in order. Connects hold at most a part of
// the threads at once, and only a few of them per address, taking the addresses in turn: a storm
// of connects to a device that never answers leaves threads to the calls of connected devices and
// to connects elsewhere. A connect's device work runs at a lower priority than the calls, so that
// its key exchange does not hold up answers on a busy machine; its thread takes calls again only
// once back at its own priority.
//
// Calls may come in lanes (one connection's, which asks its device one request at a time): only
// a few of a lane's calls are queued or running at once, and the others wait in the lane, in
// order, without a thread. Many calls waiting on one slow device leave the threads to the others.
//
// Each call runs on a fiber of the thread that takes it (utils/fiber.h): where it waits (for its
// device, through a Waiter) it parks, and the thread takes other calls or resumes other fibers
// meanwhile; a fiber is resumed on its own thread only, so a thread keeping parked fibers does
// not end for want of work. A connect runs on the thread's own stack and blocks it, so only a
// thread that keeps no fibers takes one; threads whose fibers all wait do not count against the
// bound for connects, up to the connects' share beyond it, so that calls waiting on many silent
// devices never keep the connects from a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "utils/cancel.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace kyt {
class FiberThread;
}

namespace kyt::plugin {

class WorkerPool {
 public:
  // With gRPC's own threads the process stays under 100; under 150 while connects come with
  // calls waiting on every thread (see above).
  static constexpr size_t kDefaultThreads = 56;
  // What connects may hold of those at once, and of that what connects to one address may hold
  // (a device's SSH server also refuses logins beyond some number under way).
  static constexpr size_t kDefaultConnectThreads = 48;
  static constexpr size_t kDefaultConnectsPerAddress = 24;
  // A lane's calls at once: one waits on the device while the other is answered from what that
  // one computed, fails at once, or stands ready to send the device its next request as soon as
  // the reply is read. More would only wait on the connection's lock.
  static constexpr size_t kDefaultCallsPerLane = 2;
  // Short, so that a quiet provider soon holds no stacks and no per-thread caches; a thread costs
  // 0.1 to 0.4 ms to start again (more while many others run), once per burst of work.
  static constexpr std::chrono::milliseconds kDefaultIdleEnd{2000};

  // Runs the function on a new detached thread; throws std::system_error when none can start.
  using Starter = std::function<void(std::function<void()>)>;
  static void StartThread(std::function<void()> body);

  struct Options {
    size_t threads = kDefaultThreads;
    size_t connectThreads = kDefaultConnectThreads;
    size_t connectsPerAddress = kDefaultConnectsPerAddress;
    size_t callsPerLane = kDefaultCallsPerLane;
    std::chrono::milliseconds idleEnd = kDefaultIdleEnd;
    // Runs on the last thread to end for want of work, as it ends.
    std::function<void()> whenIdle;
    // Idle time and Stop's limit go by it; it must outlive every thread of the pool.
    Clock* clock = &RealClock();
    Starter start = StartThread;
  };
  explicit WorkerPool(Options options);
  // Connects hold up to the default limits, and never more than `maxThreads`.
  explicit WorkerPool(size_t maxThreads = kDefaultThreads,
                      std::chrono::milliseconds idleEnd = kDefaultIdleEnd,
                      std::function<void()> whenIdle = nullptr, Clock& clock = RealClock(),
                      Starter start = StartThread);
  // Stops without waiting; tasks still running finish on their own.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the starter thread, which the first Submit starts otherwise, and `workers` workers on
  // the calling thread, which wait for the first tasks as idle ones do. Fails when the starter
  // cannot start; a worker that cannot is left to the starter.
  Status Prepare(size_t workers = 0);

  // Fails with kStoppedText once the pool is stopped, or when the starter cannot start; the task
  // is then dropped. When no worker runs and none can be started, the waiting tasks are dropped
  // (destroyed unrun), with an error in the log.
  Status Submit(std::function<void()> task);
  // The same for a connect to `address`.
  Status SubmitConnect(const std::string& address, std::function<void()> task);
  // The same for a call in `lane`. A call that waits in its lane leaves it as soon as `token` is
  // cancelled, and is dropped unrun (destroyed on the pool's starter thread). A null token never
  // is; any other must stay valid until this returns and until the task is destroyed.
  Status SubmitInLane(uint64_t lane, std::function<void()> task, CancelToken* token = nullptr);
  static constexpr const char* kStoppedText = "provider is shutting down";

  // Takes no more tasks and drops the waiting ones; waits up to `limit` for the running ones to
  // end. True when every worker has ended.
  bool Stop(std::chrono::milliseconds limit);

  size_t Threads() const;
  // Calls waiting in their lanes.
  size_t WaitingInLanes() const;

  // For a connect's task, once it reaches its device work: its thread runs at a lower priority
  // from here. Not before: a thread started meanwhile (gRPC starts some as it goes) would keep the
  // lower priority for good. Nothing on any other thread.
  static void LowerPriority();
  // For a connect's task, before it answers: the answer then goes out at the thread's own
  // priority, and no lock it takes on the way waits behind the calls' threads. The pool undoes
  // the lower priority at the task's end in any case.
  static void EndLowPriority();

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);
  static void StartWorkers(std::shared_ptr<State> state);
  // Called back when a lane's waiting call is given up.
  static void GiveUp(const std::weak_ptr<State>& state, uint64_t lane, uint64_t arrival);
  // Under `lock`, which it lets go meanwhile: starts one worker. Fails, with the counts as they
  // were, when the thread cannot start.
  static Status StartWorker(const std::shared_ptr<State>& state,
                            std::unique_lock<std::mutex>& lock);
  Status Queue(const std::string* address, std::function<void()> task);
  // Lets `lock` go and wakes a worker, or the starter, for a call (or connect) just queued.
  static void WakeFor(State& s, std::unique_lock<std::mutex>& lock, bool connect);
  // Starts a call on a fiber of this thread.
  static void RunCall(const std::shared_ptr<State>& s, FiberThread& fibers,
                      std::function<void()> task, std::optional<uint64_t> lane);
  Status PrepareLocked();
  std::shared_ptr<State> state_;
};

}  // namespace kyt::plugin
