#include "goplugin/call_queue.h"

#include <pthread.h>

#include <grpc/grpc.h>

#include "goplugin/service.h"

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

std::unique_ptr<QueuedServer> QueuedServer::Build(grpc::ServerBuilder& builder,
                                                  const std::vector<grpc::Service*>& services,
                                                  size_t answerThreads) {
  std::vector<AsyncMethod*> main, answer;
  bool all_async = true;
  for (grpc::Service* s : services) {
    builder.RegisterService(s);
    auto* table = dynamic_cast<MethodTable*>(s);
    if (table != nullptr) {
      for (const auto& m : table->AsyncMethods()) {
        bool apart = m->Where() == Queues::kAnswer && answerThreads > 0;
        (apart ? answer : main).push_back(m.get());
      }
    }
    // A sync call runs on gRPC's threads, out of the queues' sight.
    all_async = all_async && table != nullptr && table->AllAsync();
  }
  std::unique_ptr<QueuedServer> out(new QueuedServer());
  out->all_async_ = all_async;
  if (!main.empty()) out->queues_.push_back(std::make_unique<CallQueue>(builder, "plugin-cq"));
  if (!answer.empty()) {
    out->queues_.push_back(std::make_unique<CallQueue>(builder, "plugin-answer", answerThreads));
  }
  out->server_ = builder.BuildAndStart();
  if (!out->server_) return nullptr;
  size_t next = 0;
  if (!main.empty()) out->queues_[next++]->Start(main);
  for (; next < out->queues_.size(); ++next) out->queues_[next]->Start(answer);
  return out;
}

bool QueuedServer::Stop(std::chrono::milliseconds grace, bool drain) {
  if (stopped_) return true;
  if (server_ && !shut_) {
    shut_ = true;
    // gRPC's shutdown also waits for the peers to close their connections, which a host may do
    // only once this process has gone: the whole grace, every time. When every call is async,
    // the queues see the last one end, and the connections are closed from this side at once.
    if (!queues_.empty() && all_async_) {
      auto busy = std::make_shared<std::atomic<size_t>>(queues_.size());
      for (auto& q : queues_) {
        q->WhenIdle([busy, s = server_.get()] {
          if (--*busy == 0) grpc_server_cancel_all_calls(s->c_server());
        });
      }
    }
    server_->Shutdown(std::chrono::system_clock::now() + grace);
  }
  if (!drain) return true;
  stopped_ = true;
  for (auto& q : queues_) q->AskToStop();
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  bool drained = true;
  for (auto& q : queues_) drained = q->AwaitStop(deadline) && drained;
  if (!drained) {
    // Their threads still run on the server and the queues: they are left for the end of the
    // process.
    for (auto& q : queues_) (void)q.release();
    (void)server_.release();
    return false;
  }
  if (server_) server_->Wait();
  return true;
}

QueuedServer::~QueuedServer() {
  Stop(std::chrono::milliseconds(0));
  // The server goes before the queues it was given.
  server_.reset();
  queues_.clear();
}

}  // namespace kyt::goplugin
