// The threads that run calls which may wait on a device or on the host. Their number has a bound
// whatever the number of devices: threads start as work arrives, up to the bound, and end after a
// while without work; tasks beyond the bound wait their turn in order. One start is under way at
// a time, and a thread that comes up starts the next one the queue still needs: a burst of calls
// does not start every thread on the submitting thread, the call queue's, which has every other
// call to take meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::plugin {

class WorkerPool {
 public:
  // With gRPC's own threads the process stays under 100.
  static constexpr size_t kDefaultThreads = 56;
  // Short, so that a quiet provider soon holds no stacks and no per-thread caches; a thread costs
  // 0.1 to 0.4 ms to start again (more while many others run), once per burst of work.
  static constexpr std::chrono::milliseconds kDefaultIdleEnd{2000};

  // Runs the function on a new detached thread; throws std::system_error when none can start.
  using Starter = std::function<void(std::function<void()>)>;
  static void StartThread(std::function<void()> body);

  // `whenIdle` runs on the last thread to end for want of work, as it ends. Idle time and Stop's
  // limit go by `clock`, which must outlive every thread of the pool.
  explicit WorkerPool(size_t maxThreads = kDefaultThreads,
                      std::chrono::milliseconds idleEnd = kDefaultIdleEnd,
                      std::function<void()> whenIdle = nullptr, Clock& clock = RealClock(),
                      Starter start = StartThread);
  // Stops without waiting; tasks still running finish on their own.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Fails with kStoppedText once the pool is stopped, or when no thread runs and none can be
  // started; the task is then dropped.
  Status Submit(std::function<void()> task);
  static constexpr const char* kStoppedText = "provider is shutting down";

  // Takes no more tasks and drops the waiting ones; waits up to `limit` for the running ones to
  // end. True when every thread has ended.
  bool Stop(std::chrono::milliseconds limit);

  size_t Threads() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kyt::plugin
