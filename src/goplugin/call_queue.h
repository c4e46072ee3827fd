// The async side of a plug-in's gRPC server: completion queues that accept and answer the calls
// of the async methods. A call costs no thread of its own, and a call answered on a queue's thread
// costs no switch to another one. The main queue, with one thread, takes every method but those
// that ask for the answer queue, when the server is built with one: its threads take nothing
// else, and use more than one core. A thread of a queue that read a call from the socket takes it
// itself; every other thread waiting on a queue takes turns at polling the sockets with it, so
// each further thread adds hand-offs to every call, also to those it never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/server_builder.h>

namespace kyt::goplugin {

// An operation posted on a call queue; a thread of the queue completes it exactly once.
class QueueTag {
 public:
  virtual void Complete(bool ok) = 0;
  // What gRPC is handed: the queue turns it back into a QueueTag*, so it must be made from one.
  void* Tag() {
    // gRPC is not built with the thread sanitizer, which then cannot see the hand-over to the
    // thread that completes the tag; it is told here, and where the queue takes the tag.
#if defined(__SANITIZE_THREAD__)
    __tsan_release(this);
#endif
    return this;
  }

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

// Where the calls of an async method are taken.
enum class Queues {
  kMain,
  // For unary handlers that answer at once, or hand the call on, and never block.
  kAnswer,
};

// An async method of a service: each Post makes one call object that waits for the next call of
// the method on the queue.
class AsyncMethod {
 public:
  virtual ~AsyncMethod() = default;
  virtual void Post(CallQueue& queue) = 0;
  virtual Queues Where() const { return Queues::kMain; }
};

class CallQueue {
 public:
  // The longest one wait of the thread for its next event.
  static constexpr std::chrono::milliseconds kWaitLimit{1000};

  // Adds the queue to `builder`: before the server is built. `name` names its threads. With
  // more than one thread, a call's events may come on different threads, even at once: only
  // unary calls are served there.
  CallQueue(grpc::ServerBuilder& builder, const char* name, size_t threads = 1);
  // Stops the queue if that was not done; see Stop.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Once the server is started: posts the first calls of every method and starts the threads.
  // The methods must outlive the queue.
  void Start(const std::vector<AsyncMethod*>& methods);

  // Once the server is shut down (so every call has ended or is cancelled, and every waiting call
  // object comes back unused): shuts the queue down as soon as no call object is left that could
  // post to it, drains it and joins the threads, and waits for a thread that closed the last call
  // object from outside to be done with the queue, up to `limit` in all. False when a thread did
  // not end in time; it then keeps running, and the queue must not be destroyed (nor the server
  // and the methods).
  bool Stop(std::chrono::milliseconds limit) {
    AskToStop();
    return AwaitStop(std::chrono::steady_clock::now() + limit);
  }
  // Stop in two halves, so that several queues stop at once.
  void AskToStop();
  bool AwaitStop(std::chrono::steady_clock::time_point deadline);

  // Runs `then` once as soon as no call object is left, that is once the server is shutting down
  // (until then every method keeps one call waiting) and every call it had has ended: on the
  // thread that closed the last one (a queue's, or one that answered a call from outside), or on
  // the caller, at once, when none is left already. Only before Stop, and only once; a queue
  // never started never runs it.
  void WhenIdle(std::function<void()> then);

  // For the call objects, on the queue's threads (or in Start, before they run).
  grpc::ServerCompletionQueue* Queue() { return cq_.get(); }
  void Opened() { ++open_; }
  void Closed();
  // No new calls are posted once the queue is stopping.
  bool Stopping() const { return stopping_; }
  size_t Threads() const { return count_; }

 private:
  class StopTag final : public QueueTag {
   public:
    explicit StopTag(CallQueue* q) : q_(q) {}
    void Complete(bool) override;

   private:
    CallQueue* q_;
  };

  void Run();
  void ShutdownWhenIdle();
  void RunIdleHook();

  const char* name_;
  size_t count_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::vector<std::thread> threads_;
  // A call object is alive while a handler of it runs, and posts the next call from there: the
  // count is above 0 whenever a post may come.
  std::atomic<int> open_{0};  // call objects alive, waiting or in progress
  std::atomic<bool> stopping_{false};
  std::atomic<bool> shutdown_{false};

  grpc::Alarm wake_;  // brings the stop onto the queue's thread
  StopTag stop_tag_{this};
  std::function<void()> idle_hook_;  // under mu_
  std::atomic<bool> idle_armed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  size_t ended_ = 0;  // threads, under mu_
  // Threads closing what may be the last call object, under mu_: one may be a worker that
  // answered, still running the idle hook and shutting the queue, which the stop must wait for
  // before the queue and its server go.
  size_t closers_ = 0;
  bool started_ = false;
  bool asked_ = false;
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

}  // namespace kyt::goplugin
