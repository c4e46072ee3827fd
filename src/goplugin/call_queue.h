// The async side of a plug-in's gRPC server: one completion queue, driven by one thread, that
// accepts and answers the calls of every async method. A call costs no thread of its own, and a
// call answered on that thread costs no switch to another one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace kyt::goplugin {

// An operation posted on a call queue; the queue's thread completes it exactly once.
class QueueTag {
 public:
  virtual void Complete(bool ok) = 0;
  // What gRPC is handed: the queue turns it back into a QueueTag*, so it must be made from one.
  void* Tag() { return this; }

 protected:
  ~QueueTag() = default;
};

// A tag that hands its completion to a member of its owner.
template <class T, void (T::*Fn)(bool)>
class MemberTag final : public QueueTag {
 public:
  explicit MemberTag(T* owner) : owner_(owner) {}
  void Complete(bool ok) override { (owner_->*Fn)(ok); }

 private:
  T* owner_;
};

class CallQueue;

// An async method of a service: each Post makes one call object that waits for the next call of
// the method on the queue.
class AsyncMethod {
 public:
  virtual ~AsyncMethod() = default;
  virtual void Post(CallQueue& queue) = 0;
};

class CallQueue {
 public:
  // The longest one wait of the thread for its next event.
  static constexpr std::chrono::milliseconds kWaitLimit{1000};

  // Adds the queue to `builder`: before the server is built.
  explicit CallQueue(grpc::ServerBuilder& builder);
  // Stops the queue if that was not done; see Stop.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Once the server is started: posts the first calls of every method and starts the thread
  // ("plugin-cq"). The methods must outlive the queue.
  void Start(const std::vector<AsyncMethod*>& methods);

  // Once the server is shut down (so every call has ended or is cancelled, and every waiting call
  // object comes back unused): shuts the queue down as soon as no call object is left that could
  // post to it, drains it and joins the thread, waiting up to `limit`. False when the thread did
  // not end in time; it then keeps running, and the queue must not be destroyed (nor the server
  // and the methods).
  bool Stop(std::chrono::milliseconds limit);

  // Runs `then` once on the queue's thread as soon as no call object is left, that is once the
  // server is shutting down (until then every method keeps one call waiting) and every call it
  // had has ended. Only before Stop, and only once; a queue never started never runs it.
  void WhenIdle(std::function<void()> then);

  // For the call objects, on the queue's thread (or in Start, before it runs).
  grpc::ServerCompletionQueue* Queue() { return cq_.get(); }
  void Opened() { ++open_; }
  void Closed();
  // No new calls are posted once the queue is stopping.
  bool Stopping() const { return stopping_; }

 private:
  class StopTag final : public QueueTag {
   public:
    explicit StopTag(CallQueue* q) : q_(q) {}
    void Complete(bool) override;

   private:
    CallQueue* q_;
  };

  class IdleTag final : public QueueTag {
   public:
    explicit IdleTag(CallQueue* q) : q_(q) {}
    void Complete(bool) override;

   private:
    CallQueue* q_;
  };

  void Run();
  void ShutdownWhenIdle();
  void RunIdleHook();

  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::thread thread_;
  // The queue's thread alone touches these once it runs.
  int open_ = 0;  // call objects alive, waiting or in progress
  bool stopping_ = false;
  bool shutdown_ = false;

  grpc::Alarm wake_;  // brings the stop onto the queue's thread
  StopTag stop_tag_{this};
  grpc::Alarm idle_wake_;  // brings WhenIdle's hook onto the queue's thread
  IdleTag idle_tag_{this};
  std::function<void()> idle_hook_;  // the queue's thread alone touches it once it was brought
  bool idle_armed_ = false;          // on the queue's thread
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;  // under mu_
  bool started_ = false;
  bool stopped_ = false;
  bool stuck_ = false;
};

// Counts a call object as open on its queue for as long as any part of it exists: a member that
// comes first in the object, so that it goes last.
struct Open {
  explicit Open(CallQueue& q) : queue(q) { queue.Opened(); }
  ~Open() { queue.Closed(); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  CallQueue& queue;
};

// A gRPC server with the call queue of its async methods, when it has any.
class QueuedServer {
 public:
  // How long Stop waits for the queue to drain once the server is down.
  static constexpr std::chrono::milliseconds kDrainLimit{1000};

  // Registers `services` on `builder`, adds the queue, builds and starts the server and the
  // queue. Null when the server cannot be built.
  static std::unique_ptr<QueuedServer> Build(grpc::ServerBuilder& builder,
                                             const std::vector<grpc::Service*>& services);
  ~QueuedServer();
  QueuedServer(const QueuedServer&) = delete;
  QueuedServer& operator=(const QueuedServer&) = delete;

  grpc::Server* Server() { return server_.get(); }
  // The server's Shutdown with `grace` for the calls in flight (then they are cancelled), then
  // the queue's Stop. With async methods only, it returns as soon as the last call has ended,
  // whether or not the peers have closed their connections. False when the queue did not drain in
  // time: the server and the queue are then left to the end of the process (this object may go),
  // and so must the services be.
  bool Stop(std::chrono::milliseconds grace);

 private:
  QueuedServer() = default;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<CallQueue> queue_;
  bool all_async_ = false;  // no sync method: the queue sees every call
  bool stopped_ = false;
};

}  // namespace kyt::goplugin
