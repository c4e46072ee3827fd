#include "plugin/worker_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kyt::plugin {

// Shared with the threads, so that a thread still running its task after the pool went away
// touches nothing freed.
struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;  // started, running or on their way
  size_t idle = 0;
  size_t starting = 0;  // started and not yet up
  size_t max;
  std::chrono::milliseconds idleEnd;
  std::function<void()> whenIdle;
  Clock* clock;
  Starter start;
  bool stopped = false;
};

void WorkerPool::StartThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleEnd,
                       std::function<void()> whenIdle, Clock& clock, Starter start)
    : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->start = std::move(start);
  state_->max = maxThreads == 0 ? 1 : maxThreads;
  state_->idleEnd = idleEnd;
  state_->whenIdle = std::move(whenIdle);
}

WorkerPool::~WorkerPool() { Stop(std::chrono::milliseconds(0)); }

Status WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  if (state_->stopped) return Fail(kStoppedText);
  // A thread on its way takes this task or starts the one it needs.
  if (state_->queue.size() >= state_->idle && state_->threads < state_->max &&
      state_->starting == 0) {
    // Started under the lock, so the task is queued before the new thread can look at the queue:
    // it cannot end idle, as the last one, with its task not yet there and then left to nobody.
    // Started before the task is queued, so a thread that cannot start leaves no task behind.
    try {
      state_->start([s = state_] { Work(s); });
      ++state_->threads;
      ++state_->starting;
    } catch (const std::system_error& e) {
      if (state_->threads == 0) return Fail(Errorf("cannot start a worker thread: {}", e.what()));
      // The running threads take it in turn.
    }
  }
  state_->queue.push_back(std::move(task));
  lock.unlock();
  state_->work.notify_one();
  return {};
}

void WorkerPool::Work(std::shared_ptr<State> s) {
  // Named apart from the call queue's thread that started it.
  pthread_setname_np(pthread_self(), "provider-work");
  std::unique_lock lock(s->mu);
  --s->starting;
  // More tasks wait than the idle threads and this one take: the next thread starts from here.
  // It is counted before the lock goes, so that Submit leaves it to the thread on its way.
  if (!s->stopped && s->queue.size() > s->idle + 1 && s->threads < s->max && s->starting == 0) {
    ++s->threads;
    ++s->starting;
    lock.unlock();
    try {
      s->start([s] { Work(s); });
    } catch (const std::system_error&) {
      // The running threads take the tasks in turn.
      lock.lock();
      --s->threads;
      --s->starting;
      lock.unlock();
    }
    lock.lock();
  }
  for (;;) {
    ++s->idle;
    bool woken = s->clock->WaitFor(lock, s->work, s->idleEnd,
                                   [&] { return s->stopped || !s->queue.empty(); });
    --s->idle;
    if (!woken && !s->stopped && s->threads == 1 && s->whenIdle) {
      --s->threads;
      lock.unlock();
      s->whenIdle();
      lock.lock();
      s->ended.notify_all();
      return;
    }
    if (!woken || s->stopped) break;
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
  --s->threads;
  s->ended.notify_all();
}

bool WorkerPool::Stop(std::chrono::milliseconds limit) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mu);
  state_->stopped = true;
  dropped.swap(state_->queue);
  state_->work.notify_all();
  bool done =
      state_->clock->WaitFor(lock, state_->ended, limit, [&] { return state_->threads == 0; });
  lock.unlock();
  return done;
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace kyt::plugin
