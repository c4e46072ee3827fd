#include "goplugin/call_queue.h"

#include <pthread.h>

#include <grpc/grpc.h>

#include "goplugin/service.h"

namespace kyt::goplugin {

CallQueue::CallQueue(grpc::ServerBuilder& builder) : cq_(builder.AddCompletionQueue()) {}

CallQueue::~CallQueue() { Stop(kWaitLimit); }

void CallQueue::Start(const std::vector<AsyncMethod*>& methods) {
  // One waiting call per method: each call taken posts the next at once, and calls that come
  // meanwhile wait in the server (more waiting calls measured no faster).
  for (AsyncMethod* m : methods) m->Post(*this);
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void CallQueue::Run() {
  pthread_setname_np(pthread_self(), "plugin-cq");
  for (;;) {
    void* tag = nullptr;
    bool ok = false;
    auto got = cq_->AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kWaitLimit);
    if (got == grpc::CompletionQueue::SHUTDOWN) break;
    if (got == grpc::CompletionQueue::GOT_EVENT) static_cast<QueueTag*>(tag)->Complete(ok);
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

void CallQueue::StopTag::Complete(bool) {
  q_->stopping_ = true;
  q_->ShutdownWhenIdle();
}

void CallQueue::Closed() {
  --open_;
  RunIdleHook();
  ShutdownWhenIdle();
}

void CallQueue::WhenIdle(std::function<void()> then) {
  if (!started_ || stopped_) return;
  // Handed over before the alarm is set; the queue's thread takes it when the alarm fires.
  {
    std::lock_guard lock(mu_);
    idle_hook_ = std::move(then);
  }
  idle_wake_.Set(cq_.get(), std::chrono::system_clock::now(), idle_tag_.Tag());
}

void CallQueue::IdleTag::Complete(bool) {
  q_->idle_armed_ = true;
  q_->RunIdleHook();
}

void CallQueue::RunIdleHook() {
  if (!idle_armed_ || open_ > 0) return;
  idle_armed_ = false;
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
  if (!stopping_ || open_ > 0 || shutdown_) return;
  shutdown_ = true;
  cq_->Shutdown();
}

bool CallQueue::Stop(std::chrono::milliseconds limit) {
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
  wake_.Set(cq_.get(), std::chrono::system_clock::now(), stop_tag_.Tag());
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [this] { return ended_; })) {
    stuck_ = true;
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

std::unique_ptr<QueuedServer> QueuedServer::Build(grpc::ServerBuilder& builder,
                                                  const std::vector<grpc::Service*>& services) {
  std::vector<AsyncMethod*> methods;
  bool all_async = true;
  for (grpc::Service* s : services) {
    builder.RegisterService(s);
    auto* table = dynamic_cast<MethodTable*>(s);
    if (table != nullptr) {
      for (const auto& m : table->AsyncMethods()) methods.push_back(m.get());
    }
    // A sync call runs on gRPC's threads, out of the queue's sight.
    all_async = all_async && table != nullptr && table->AllAsync();
  }
  std::unique_ptr<QueuedServer> out(new QueuedServer());
  out->all_async_ = all_async;
  if (!methods.empty()) out->queue_ = std::make_unique<CallQueue>(builder);
  out->server_ = builder.BuildAndStart();
  if (!out->server_) return nullptr;
  if (out->queue_) out->queue_->Start(methods);
  return out;
}

bool QueuedServer::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  if (server_) {
    // gRPC's shutdown also waits for the peers to close their connections, which a host may do
    // only once this process has gone: the whole grace, every time. When every call is async,
    // the queue sees the last one end, and the connections are closed from this side at once.
    if (queue_ && all_async_) {
      queue_->WhenIdle([s = server_.get()] { grpc_server_cancel_all_calls(s->c_server()); });
    }
    server_->Shutdown(std::chrono::system_clock::now() + grace);
  }
  if (queue_ && !queue_->Stop(kDrainLimit)) {
    // Its thread still runs on both: they are left for the end of the process.
    (void)queue_.release();
    (void)server_.release();
    return false;
  }
  if (server_) server_->Wait();
  return true;
}

QueuedServer::~QueuedServer() {
  Stop(std::chrono::milliseconds(0));
  // The server goes before the queue it was given.
  server_.reset();
  queue_.reset();
}

}  // namespace kyt::goplugin
