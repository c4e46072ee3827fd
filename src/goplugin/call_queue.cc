#include "goplugin/call_queue.h"

#include <pthread.h>

namespace kyt::goplugin {

CallQueue::CallQueue(grpc::ServerBuilder& builder, const char* name, size_t threads)
    : name_(name), count_(threads == 0 ? 1 : threads), cq_(builder.AddCompletionQueue()) {}

CallQueue::~CallQueue() { Stop(kWaitLimit); }

void CallQueue::Start(const std::vector<AsyncMethod*>& methods) {
  // One waiting call per method: each call taken posts the next at once, and calls that come
  // meanwhile wait in the server (more waiting calls measured no faster).
  for (AsyncMethod* m : methods) m->Post(*this);
  started_ = true;
  // Named here rather than by the thread itself, so the name is there once Start returns.
  for (size_t i = 0; i < count_; ++i) {
    threads_.emplace_back([this] { Run(); });
    pthread_setname_np(threads_.back().native_handle(), name_);
  }
}

void CallQueue::Run() {
  for (;;) {
    void* tag = nullptr;
    bool ok = false;
    auto got = cq_->AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kWaitLimit);
    if (got == grpc::CompletionQueue::SHUTDOWN) break;
    if (got != grpc::CompletionQueue::GOT_EVENT) continue;
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(tag);
#endif
    static_cast<QueueTag*>(tag)->Complete(ok);
  }
  {
    std::lock_guard lock(mu_);
    ++ended_;
  }
  cv_.notify_all();
}

void CallQueue::StopTag::Complete(bool) {
  q_->stopping_ = true;
  q_->ShutdownWhenIdle();
}

void CallQueue::Closed() {
  // With another call object left the queue cannot stop: this one is done with it at once.
  for (int n = open_.load(); n > 1;) {
    if (open_.compare_exchange_weak(n, n - 1)) return;
  }
  // Counted in before the count can reach 0, so a stop that saw the threads end sees it too.
  {
    std::lock_guard lock(mu_);
    ++closers_;
  }
  --open_;
  RunIdleHook();
  ShutdownWhenIdle();
  // Notified under the lock: once it is released the stop may return and the queue go.
  std::lock_guard lock(mu_);
  --closers_;
  cv_.notify_all();
}

void CallQueue::WhenIdle(std::function<void()> then) {
  if (!started_ || stopped_) return;
  // Handed over before it is armed. Armed at once, not by an alarm on the queue: the alarm took
  // up to some ms to come (more on a busy machine), and the server's shutdown waited for it.
  {
    std::lock_guard lock(mu_);
    idle_hook_ = std::move(then);
  }
  idle_armed_ = true;
  RunIdleHook();
}

void CallQueue::RunIdleHook() {
  // The last call's end and the arming may come at once on two threads: one of them runs it.
  if (open_ > 0 || !idle_armed_ || !idle_armed_.exchange(false)) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = std::move(idle_hook_);
    idle_hook_ = nullptr;
  }
  if (hook) hook();
}

void CallQueue::ShutdownWhenIdle() {
  // Every call object may still post to the queue (an answer, the next call): the queue is shut
  // only once none is left, else gRPC aborts on the post.
  if (!stopping_ || open_ > 0 || shutdown_.exchange(true)) return;
  cq_->Shutdown();
}

void CallQueue::AskToStop() {
  if (asked_ || !started_) return;
  asked_ = true;
  wake_.Set(cq_.get(), std::chrono::system_clock::now(), stop_tag_.Tag());
}

bool CallQueue::AwaitStop(std::chrono::steady_clock::time_point deadline) {
  if (stopped_) return !stuck_;
  stopped_ = true;
  if (!started_) {
    // Nothing was ever posted: the queue is empty once shut.
    cq_->Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_->Next(&tag, &ok)) {
    }
    return true;
  }
  AskToStop();
  std::unique_lock lock(mu_);
  // The last call object may have been closed on another thread, which may still be on its way
  // out of the queue.
  if (!cv_.wait_until(lock, deadline,
                      [this] { return ended_ == threads_.size() && closers_ == 0; })) {
    stuck_ = true;
    return false;
  }
  lock.unlock();
  for (auto& t : threads_) t.join();
  return true;
}

}  // namespace kyt::goplugin
