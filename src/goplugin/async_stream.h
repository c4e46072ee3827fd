// One streaming call (server streaming or bidirectional) as a state machine on a call queue. The
// queue's thread alone touches the stream: it keeps at most one read and one write posted, asks
// the call's hooks what to send next whenever the write side is idle, and frees the call once gRPC
// has reported the call done, the status sent and every posted operation back. Other threads
// reach a call only through its StreamHandle, which does nothing once the call has ended.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <grpcpp/alarm.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/status.h>

#include "goplugin/call_queue.h"
#include "goplugin/codec.h"
#include "goplugin/status_message.h"

namespace kyt::goplugin {

// What other threads hold of one stream call.
class StreamHandle {
 public:
  // Asks the queue's thread to look for something to send. False once the call has ended.
  bool Wake() {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    if (!armed_) {
      armed_ = true;
      alarm_->Set(cq_, std::chrono::system_clock::now(), tag_);
    }
    return true;
  }
  // Cancels the call; its end follows on the queue's thread.
  void Cancel() {
    std::lock_guard lock(mu_);
    if (!ended_) ctx_->TryCancel();
  }

 private:
  template <class Req, class Res, bool Bidi>
  friend class StreamCall;

  std::mutex mu_;
  bool ended_ = false;
  bool armed_ = false;  // the alarm is set and has not yet fired
  grpc::Alarm* alarm_ = nullptr;
  grpc::CompletionQueue* cq_ = nullptr;
  QueueTag* tag_ = nullptr;
  grpc::ServerContext* ctx_ = nullptr;
};

// What one stream call does, called on the queue's thread only and never all at once. None of
// them may block.
template <class Req, class Res>
class StreamHooks {
 public:
  enum class Next { kIdle, kSend, kFinish };

  virtual ~StreamHooks() = default;
  // The call is open; `handle` stays valid for whoever keeps it, also past the call's end.
  virtual void Started(std::shared_ptr<StreamHandle> handle) = 0;
  // Bidirectional streams: each message as it was read, in order.
  virtual void Received(Req&) {}
  // Bidirectional streams: the peer ended its side, or the call is over. Once; no further message
  // is read. The call ends with status OK once the write in flight is back.
  virtual void InputEnded() {}
  // The write side is idle: what to do next. kSend fills `msg`; kFinish fills `status` and ends
  // the call; kIdle waits for the next Wake.
  virtual Next Pull(Res* msg, grpc::Status* status) = 0;
  // The last message handed out by Pull went out (true) or could not (false).
  virtual void Written(bool) {}
  // Last: the call is over and is about to be freed.
  virtual void Ended() {}
};

// The part of a stream call that does not know how it is requested.
template <class Req, class Res, bool Bidi>
class StreamCall {
 public:
  using Stream = std::conditional_t<Bidi, grpc::ServerAsyncReaderWriter<Res, Decoded<Req>>,
                                    grpc::ServerAsyncWriter<Res>>;

  virtual ~StreamCall() = default;
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;

 protected:
  explicit StreamCall(CallQueue& queue) : open_(queue) {
    ctx_.AsyncNotifyWhenDone(done_tag_.Tag());
  }

  CallQueue& Queue() { return open_.queue; }
  // The request never became a call (the server is going down): nothing more will come.
  void Unused() { delete this; }

  // The call is open: from here the hooks are told everything, and the call ends by itself.
  void Begin(std::unique_ptr<StreamHooks<Req, Res>> hooks) {
    hooks_ = std::move(hooks);
    handle_ = std::make_shared<StreamHandle>();
    handle_->alarm_ = &wake_;
    handle_->cq_ = Queue().Queue();
    handle_->tag_ = &wake_tag_;
    handle_->ctx_ = &ctx_;
    hooks_->Started(handle_);
    if constexpr (Bidi) ReadNext();
    Drive();
  }
  // Ends the call with `status` before any hook was made (a request that could not be read).
  void FinishEarly(const grpc::Status& status) {
    finish_ = status;
    want_finish_ = true;
    Drive();
  }

  Open open_;  // first, so that it goes last
  grpc::ServerContext ctx_;
  Stream stream_{&ctx_};

 private:
  void ReadNext() {
    if constexpr (Bidi) {
      reading_ = true;
      stream_.Read(&in_, read_tag_.Tag());
    }
  }
  void ReadDone(bool ok) {
    reading_ = false;
    // A message that cannot be decoded ends the input like a failed read, and the call with it.
    if (ok && in_.status.ok() && !input_ended_) {
      hooks_->Received(in_.msg);
      in_ = Decoded<Req>();
      ReadNext();
      // What the message made the hooks send goes out now.
      Drive();
      return;
    }
    if (ok && !in_.status.ok()) finish_ = in_.status;
    EndInput();
    Drive();
  }
  void EndInput() {
    if (input_ended_) return;
    input_ended_ = true;
    want_finish_ = true;
    if (hooks_) hooks_->InputEnded();
  }
  void WriteDone(bool ok) {
    writing_ = false;
    hooks_->Written(ok);
    // A write that fails means the call is gone: nothing more can go out.
    if (!ok) want_finish_ = true;
    Drive();
  }
  void Woken(bool) {
    {
      std::lock_guard lock(handle_->mu_);
      handle_->armed_ = false;
    }
    Drive();
  }
  void FinishDone(bool) {
    finished_ = true;
    EndIfOver();
  }
  // The host cancelled, the server went down, or the status went out.
  void Done(bool) {
    done_ = true;
    if constexpr (Bidi) {
      EndInput();
    } else {
      want_finish_ = true;
    }
    if (ctx_.IsCancelled()) finish_ = grpc::Status::CANCELLED;
    Drive();
  }

  // Sends what the hooks have while the write side is idle, and the status once it is time.
  void Drive() {
    while (!finishing_ && !writing_) {
      if (want_finish_) {
        // After the write in flight; a read still posted comes back failed once the status is out.
        finishing_ = true;
        if (!finish_.ok()) finish_ = BoundedStatus(finish_);
        stream_.Finish(finish_, finish_tag_.Tag());
        return;
      }
      if (!hooks_) return;
      grpc::Status status;
      switch (hooks_->Pull(&out_, &status)) {
        case StreamHooks<Req, Res>::Next::kIdle:
          return;
        case StreamHooks<Req, Res>::Next::kSend:
          writing_ = true;
          stream_.Write(out_, write_tag_.Tag());
          break;
        case StreamHooks<Req, Res>::Next::kFinish:
          finish_ = status;
          if constexpr (Bidi) EndInput();
          want_finish_ = true;
          break;
      }
    }
    EndIfOver();
  }

  void EndIfOver() {
    if (!done_ || !finished_ || reading_ || writing_) return;
    if (handle_) {
      std::lock_guard lock(handle_->mu_);
      handle_->ended_ = true;
      // The alarm comes back once more; the call ends then.
      if (handle_->armed_) return;
    }
    if (hooks_) hooks_->Ended();
    delete this;
  }

  std::unique_ptr<StreamHooks<Req, Res>> hooks_;
  std::shared_ptr<StreamHandle> handle_;
  grpc::Alarm wake_;
  Decoded<Req> in_;
  Res out_;
  grpc::Status finish_ = grpc::Status::OK;
  bool reading_ = false;
  bool writing_ = false;
  bool input_ended_ = false;
  bool want_finish_ = false;
  bool finishing_ = false;
  bool finished_ = false;
  bool done_ = false;
  MemberTag<StreamCall, &StreamCall::ReadDone> read_tag_{this};
  MemberTag<StreamCall, &StreamCall::WriteDone> write_tag_{this};
  MemberTag<StreamCall, &StreamCall::Woken> wake_tag_{this};
  MemberTag<StreamCall, &StreamCall::FinishDone> finish_tag_{this};
  MemberTag<StreamCall, &StreamCall::Done> done_tag_{this};
};

}  // namespace kyt::goplugin
