// One async unary call as a small state machine on a call queue: requested, handed to its handler,
// answered once from any thread, done. The call object belongs to the queue, whose threads free it
// when gRPC has reported the answer sent and the call done and the handler has returned (on a
// queue with several threads these may come at once); whoever answers holds only a UnaryAnswer,
// which never touches the call once it was answered.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include <grpcpp/server_context.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include "goplugin/call_queue.h"
#include "goplugin/status_message.h"
#include "utils/cancel.h"

namespace kyt::goplugin {

// What a call and whoever answers it share. Whoever sets `finished` first answers the call: the
// handler, or the queue's thread when the host gave up first.
struct CallState {
  kyt::CancelToken token;
  std::atomic<bool> finished{false};
};

template <class Res>
class UnaryAnswer;

// The half of a call that does not depend on the request type: the context, the reply and the
// answer, and the end of the call.
template <class Res>
class UnaryCall {
 public:
  virtual ~UnaryCall() = default;
  UnaryCall(const UnaryCall&) = delete;
  UnaryCall& operator=(const UnaryCall&) = delete;

 protected:
  explicit UnaryCall(CallQueue& queue) : open_(queue) {
    // Before the call is requested, or gRPC never reports its end.
    ctx_.AsyncNotifyWhenDone(done_tag_.Tag());
  }

  // The request never became a call (the server is going down): nothing more will come.
  void Unused() { delete this; }
  // The handler of a request that became a call has returned.
  void Handled() { EndIfOver(); }

  CallQueue& Queue() { return open_.queue; }

  Open open_;  // first, so that it goes last
  grpc::ServerContext ctx_;
  grpc::ServerAsyncResponseWriter<Res> responder_{&ctx_};
  std::shared_ptr<CallState> state_ = std::make_shared<CallState>();

 private:
  friend class UnaryAnswer<Res>;

  // Only the one who set `finished` calls this.
  void Send(const grpc::Status& status) {
    if (status.ok()) {
      responder_.Finish(reply_, status, sent_tag_.Tag());
    } else {
      responder_.Finish(reply_, BoundedStatus(status), sent_tag_.Tag());
    }
  }

  // The host cancelled, the deadline passed, or the answer went out.
  void Done(bool) {
    // A call done before it was answered was given up: the work behind it is told, the call is
    // answered here, and whatever the work answers later is dropped.
    bool givenUp = !state_->finished.exchange(true);
    if (givenUp || ctx_.IsCancelled()) state_->token.Cancel();
    if (givenUp) Send(grpc::Status(grpc::StatusCode::CANCELLED, "call cancelled"));
    EndIfOver();
  }
  void Sent(bool) { EndIfOver(); }
  // An answer from another thread counts itself in while it hands the answer to gRPC, which may
  // report it sent (on the queue's thread) before the hand-over has returned: the last one out
  // frees the call, and the queue's thread never waits for the other.
  void Hold() { left_.fetch_add(1); }
  void EndIfOver() {
    if (left_.fetch_sub(1) == 1) delete this;
  }

  Res reply_;
  MemberTag<UnaryCall, &UnaryCall::Done> done_tag_{this};
  MemberTag<UnaryCall, &UnaryCall::Sent> sent_tag_{this};
  // Done, Sent and the handler's return, each once, and an answer being handed over.
  std::atomic<int> left_{3};
};

// The handler's end of one call: answers it once, from any thread. Dropping it unanswered
// answers status 13, so that no call waits for an answer that cannot come.
template <class Res>
class UnaryAnswer {
 public:
  UnaryAnswer(std::shared_ptr<CallState> state, UnaryCall<Res>* call)
      : state_(std::move(state)), call_(call) {}
  UnaryAnswer(UnaryAnswer&& o) noexcept = default;
  UnaryAnswer& operator=(UnaryAnswer&& o) noexcept {
    if (this != &o) {
      Drop();
      state_ = std::move(o.state_);
      call_ = o.call_;
      used_ = o.used_;
    }
    return *this;
  }
  ~UnaryAnswer() { Drop(); }

  // Cancelled as soon as the host cancels the call or its deadline passes. Valid while this
  // answer is held, also once it was used.
  kyt::CancelToken& Token() const { return state_->token; }

  // Sends `reply` when `status` is OK, else the status alone. False when the call was answered
  // already (the host gave up first): nothing is sent. Only the first use counts.
  bool Finish(const grpc::Status& status, Res reply = Res()) {
    if (!state_ || used_) return false;
    used_ = true;
    if (state_->finished.exchange(true)) return false;
    // Sent is still to come, so the call is there to hold.
    call_->Hold();
    if (status.ok()) call_->reply_ = std::move(reply);
    call_->Send(status);
    call_->EndIfOver();
    return true;
  }

 private:
  void Drop() {
    if (state_ && !used_) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "call ended without an answer"));
    }
  }

  std::shared_ptr<CallState> state_;
  UnaryCall<Res>* call_;
  bool used_ = false;
};

}  // namespace kyt::goplugin
