// Services and stubs by method path, over any record type the codec carries: no generated gRPC
// code and no message classes of the reflection-driven runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/method_handler.h>
#include <grpcpp/support/sync_stream.h>

#include "goplugin/async_stream.h"
#include "goplugin/async_unary.h"
#include "goplugin/call_queue.h"
#include "goplugin/codec.h"
#include "goplugin/status_message.h"

namespace kyt::goplugin {

// A gRPC service whose methods are added one by one with their full path
// ("/package.Service/Method"). Synchronous unary handlers run on the server's threads, possibly
// all at once; async methods on the server's call queues.
class MethodTable : public grpc::Service {
 public:
  template <class Req, class Res>
  using UnaryFn = std::function<grpc::Status(grpc::ServerContext*, const Req&, Res*)>;
  template <class Req, class Res>
  // NOLINTNEXTLINE(performance-unnecessary-value-param): moved into Add, which the check misses
  void AddUnary(std::string path, UnaryFn<Req, Res> fn) {
    auto call = [fn = std::move(fn)](MethodTable*, grpc::ServerContext* ctx, const Req* req,
                                     Res* res) {
      grpc::Status status = fn(ctx, *req, res);
      return status.ok() ? status : BoundedStatus(status);
    };
    Add(std::move(path), grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<MethodTable, Req, Res>(call, this));
  }

  // A unary method served on the server's call queues (`where`): the handler runs on a queue's
  // thread, must not block, and answers then or later from any thread through the answer it is
  // given. The request is valid while the handler runs; whoever answers later moves it out first.
  template <class Req, class Res>
  using AsyncFn = std::function<void(Req&, UnaryAnswer<Res>)>;
  template <class Req, class Res>
  void AddAsyncUnary(std::string path, AsyncFn<Req, Res> fn, Queues where = Queues::kMain) {
    int index = Add(std::move(path), grpc::internal::RpcMethod::NORMAL_RPC, nullptr);
    MarkMethodAsync(index);
    async_.push_back(std::make_unique<AsyncUnary<Req, Res>>(this, index, std::move(fn), where));
  }
  // What the call queue of the server serves.
  const std::vector<std::unique_ptr<AsyncMethod>>& AsyncMethods() const { return async_; }
  bool AllAsync() const { return async_.size() == paths_.size(); }

  // Streams served on the server's call queue: each call gets hooks of its own from the factory,
  // on the queue's thread (a server stream's with the request).
  template <class Req, class Res>
  using AsyncBidiFn = std::function<std::unique_ptr<StreamHooks<Req, Res>>()>;
  template <class Req, class Res>
  using AsyncServerStreamFn = std::function<std::unique_ptr<StreamHooks<Req, Res>>(Req&)>;
  template <class Req, class Res>
  void AddAsyncBidiStream(std::string path, AsyncBidiFn<Req, Res> fn) {
    int index = Add(std::move(path), grpc::internal::RpcMethod::BIDI_STREAMING, nullptr);
    MarkMethodAsync(index);
    async_.push_back(std::make_unique<AsyncStream<Req, Res, true>>(this, index, std::move(fn)));
  }
  template <class Req, class Res>
  void AddAsyncServerStream(std::string path, AsyncServerStreamFn<Req, Res> fn) {
    int index = Add(std::move(path), grpc::internal::RpcMethod::SERVER_STREAMING, nullptr);
    MarkMethodAsync(index);
    async_.push_back(std::make_unique<AsyncStream<Req, Res, false>>(this, index, std::move(fn)));
  }

 private:
  // Returns the method's index.
  int Add(std::string path, grpc::internal::RpcMethod::RpcType type,
          grpc::internal::MethodHandler* handler) {
    // RpcServiceMethod keeps the name as a pointer: the table owns the text.
    paths_.push_back(std::make_unique<std::string>(std::move(path)));
    AddMethod(new grpc::internal::RpcServiceMethod(paths_.back()->c_str(), type, handler));
    return static_cast<int>(paths_.size()) - 1;
  }

  template <class Req, class Res>
  class AsyncUnary;
  template <class Req, class Res, bool Bidi>
  class AsyncStream;

  std::vector<std::unique_ptr<std::string>> paths_;
  std::vector<std::unique_ptr<AsyncMethod>> async_;
};

template <class Req, class Res>
class MethodTable::AsyncUnary final : public AsyncMethod {
 public:
  AsyncUnary(MethodTable* table, int index, AsyncFn<Req, Res> fn, Queues where)
      : table_(table), index_(index), fn_(std::move(fn)), where_(where) {}
  void Post(CallQueue& queue) override { (new Call(*this, queue))->Request(); }
  Queues Where() const override { return where_; }

 private:
  // The half of a call that knows the request.
  class Call final : public UnaryCall<Res> {
   public:
    Call(AsyncUnary& method, CallQueue& queue) : UnaryCall<Res>(queue), method_(method) {}
    void Request() {
      CallQueue& q = this->Queue();
      method_.table_->RequestAsyncUnary(method_.index_, &this->ctx_, &request_, &this->responder_,
                                        q.Queue(), q.Queue(), request_tag_.Tag());
    }

   private:
    void Requested(bool ok) {
      if (!ok) return this->Unused();
      CallQueue& q = this->Queue();
      // The next call of the method can be matched while this one is handled.
      if (!q.Stopping()) method_.Post(q);
      {
        UnaryAnswer<Res> answer(this->state_, this);
        // A request that could not be read is answered with the reader's error.
        if (!request_.status.ok()) {
          answer.Finish(request_.status);
        } else {
          method_.fn_(request_.msg, std::move(answer));
        }
      }
      // Last: on a queue of several threads the call may end meanwhile on another one.
      this->Handled();
    }

    AsyncUnary& method_;
    Decoded<Req> request_;
    MemberTag<Call, &Call::Requested> request_tag_{this};
  };

  MethodTable* table_;
  int index_;
  AsyncFn<Req, Res> fn_;
  Queues where_;
};

template <class Req, class Res, bool Bidi>
class MethodTable::AsyncStream final : public AsyncMethod {
 public:
  using Fn = std::conditional_t<Bidi, AsyncBidiFn<Req, Res>, AsyncServerStreamFn<Req, Res>>;
  AsyncStream(MethodTable* table, int index, Fn fn)
      : table_(table), index_(index), fn_(std::move(fn)) {}
  void Post(CallQueue& queue) override { (new Call(*this, queue))->Request(); }

 private:
  class Call final : public StreamCall<Req, Res, Bidi> {
   public:
    Call(AsyncStream& method, CallQueue& queue)
        : StreamCall<Req, Res, Bidi>(queue), method_(method) {}
    void Request() {
      grpc::ServerCompletionQueue* q = this->Queue().Queue();
      if constexpr (Bidi) {
        method_.table_->RequestAsyncBidiStreaming(method_.index_, &this->ctx_, &this->stream_, q, q,
                                                  request_tag_.Tag());
      } else {
        method_.table_->RequestAsyncServerStreaming(method_.index_, &this->ctx_, &request_,
                                                    &this->stream_, q, q, request_tag_.Tag());
      }
    }

   private:
    void Requested(bool ok) {
      if (!ok) return this->Unused();
      CallQueue& q = this->Queue();
      if (!q.Stopping()) method_.Post(q);
      if constexpr (Bidi) {
        this->Begin(method_.fn_());
      } else {
        if (!request_.status.ok()) return this->FinishEarly(request_.status);
        this->Begin(method_.fn_(request_.msg));
      }
    }

    AsyncStream& method_;
    Decoded<Req> request_;
    MemberTag<Call, &Call::Requested> request_tag_{this};
  };

  MethodTable* table_;
  int index_;
  Fn fn_;
};

// One unary call by full method path.
template <class Req, class Res>
grpc::Status CallUnary(grpc::ChannelInterface* channel, const char* path, grpc::ClientContext* ctx,
                       const Req& req, Res* res) {
  grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::NORMAL_RPC);
  return grpc::internal::BlockingUnaryCall<Req, Res>(channel, method, ctx, req, res);
}

// A server-streaming call; the reader must not outlive `ctx`.
template <class Req, class Res>
std::unique_ptr<grpc::ClientReader<Res>> CallServerStream(grpc::ChannelInterface* channel,
                                                          const char* path,
                                                          grpc::ClientContext* ctx,
                                                          const Req& req) {
  grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::SERVER_STREAMING);
  return std::unique_ptr<grpc::ClientReader<Res>>(
      grpc::internal::ClientReaderFactory<Res>::Create(channel, method, ctx, req));
}

// A bidirectional stream; it must not outlive `ctx`.
template <class Out, class In>
std::unique_ptr<grpc::ClientReaderWriter<Out, In>> CallBidiStream(grpc::ChannelInterface* channel,
                                                                  const char* path,
                                                                  grpc::ClientContext* ctx) {
  grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::BIDI_STREAMING);
  return std::unique_ptr<grpc::ClientReaderWriter<Out, In>>(
      grpc::internal::ClientReaderWriterFactory<Out, In>::Create(channel, method, ctx));
}

}  // namespace kyt::goplugin
