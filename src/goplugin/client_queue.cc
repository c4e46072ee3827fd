/*
 * One thread takes events off a gRPC completion queue and completes their tags, while call objects
 * count themselves in and out; stopping waits for that count to reach zero before shutting the
 * queue.
 */
#include "goplugin/client_queue.h"

#include <pthread.h>

namespace kyt::goplugin {

ClientQueue::ClientQueue() {
  thread_ = std::thread([this] { Run(); });
}

ClientQueue::~ClientQueue() { Stop(kWaitLimit); }

void ClientQueue::Run() {
  pthread_setname_np(pthread_self(), "plugin-host-cq");
  for (;;) {
    void* tag = nullptr;
    bool ok = false;
    auto got = cq_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kWaitLimit);
    if (got == grpc::CompletionQueue::SHUTDOWN) break;
    if (got == grpc::CompletionQueue::GOT_EVENT) static_cast<QueueTag*>(tag)->Complete(ok);
  }
  {
    // A join has no time limit, so Stop waits for this flag first.
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

void ClientQueue::Opened() {
  std::lock_guard lock(mu_);
  ++open_;
}

void ClientQueue::Closed() {
  {
    std::lock_guard lock(mu_);
    --open_;
  }
  cv_.notify_all();
}

bool ClientQueue::Stop(std::chrono::milliseconds limit) {
  // A repeated call, such as the destructor's, returns the first outcome without waiting again.
  if (stopped_) return !stuck_;
  stopped_ = true;
  // Both waits share this deadline: of 1000 ms, 700 spent on open calls leave 300 for draining.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  // A call still open may post to the queue: it is shut only once none is left.
  if (!cv_.wait_until(lock, deadline, [this] { return open_ == 0; })) {
    stuck_ = true;
    return false;
  }
  lock.unlock();
  cq_.Shutdown();
  lock.lock();
  if (!cv_.wait_until(lock, deadline, [this] { return ended_; })) {
    stuck_ = true;
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

}  // namespace kyt::goplugin
