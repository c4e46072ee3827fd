// The host's side of the streams it keeps open to a plug-in (the broker's and standard I/O): one
// completion queue, driven by one thread, reads and writes all of them. No thread of the host
// waits inside gRPC on a stream, so none takes the transport's events from a caller's own call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/completion_queue.h>

#include "goplugin/call_queue.h"

namespace kyt::goplugin {

class ClientQueue {
 public:
  // The longest one wait of the thread for its next event.
  static constexpr std::chrono::milliseconds kWaitLimit{1000};

  // Starts the thread ("plugin-host-cq").
  ClientQueue();
  // Stops the queue if that was not done; see Stop.
  ~ClientQueue();
  ClientQueue(const ClientQueue&) = delete;
  ClientQueue& operator=(const ClientQueue&) = delete;

  grpc::CompletionQueue* Queue() { return &cq_; }
  // A call object counts itself from its making (on any thread) to its end (on the queue's).
  void Opened();
  void Closed();

  // Once every call was told to end (cancelled): waits up to `limit` for their ends, then shuts
  // the queue down, drains it and joins the thread. False when that did not happen in time; the
  // thread then keeps running and the queue must not be destroyed.
  bool Stop(std::chrono::milliseconds limit);

 private:
  void Run();

  grpc::CompletionQueue cq_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;       // under mu_
  bool ended_ = false;  // under mu_: the thread is done
  bool stopped_ = false;
  bool stuck_ = false;
};

// Counts a call object as open on a client queue for as long as any part of it exists: a member
// that comes first in the object, so that it goes last.
struct ClientOpen {
  explicit ClientOpen(ClientQueue& q) : queue(q) { queue.Opened(); }
  ~ClientOpen() { queue.Closed(); }
  ClientOpen(const ClientOpen&) = delete;
  ClientOpen& operator=(const ClientOpen&) = delete;
  ClientQueue& queue;
};

}  // namespace kyt::goplugin
