// Services and stubs by method path, over any record type the codec carries: no generated gRPC
// code and no message classes of the reflection-driven runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/method_handler.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/sync_stream.h>

#include "goplugin/codec.h"

namespace kyt::goplugin {

// A gRPC service whose methods are added one by one with their full path
// ("/package.Service/Method"). Handlers run on the server's threads, possibly all at once.
class MethodTable : public grpc::Service {
 public:
  template <class Req, class Res>
  using UnaryFn = std::function<grpc::Status(grpc::ServerContext*, const Req&, Res*)>;
  template <class Req, class Res>
  using ServerStreamFn =
      std::function<grpc::Status(grpc::ServerContext*, const Req&, grpc::ServerWriter<Res>*)>;
  template <class Req, class Res>
  using BidiStreamFn =
      std::function<grpc::Status(grpc::ServerContext*, grpc::ServerReaderWriter<Res, Req>*)>;

  template <class Req, class Res>
  void AddUnary(std::string path, UnaryFn<Req, Res> fn) {
    auto call = [fn = std::move(fn)](MethodTable*, grpc::ServerContext* ctx, const Req* req,
                                     Res* res) { return fn(ctx, *req, res); };
    Add(std::move(path), grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<MethodTable, Req, Res>(call, this));
  }

  // A unary method on gRPC's callback API: the handler runs on one of gRPC's own threads, must
  // not block, and finishes the returned reactor then or later from any thread.
  template <class Req, class Res>
  using CallbackFn =
      std::function<grpc::ServerUnaryReactor*(grpc::CallbackServerContext*, const Req*, Res*)>;
  template <class Req, class Res>
  void AddCallbackUnary(std::string path, CallbackFn<Req, Res> fn) {
    int index = Add(std::move(path), grpc::internal::RpcMethod::NORMAL_RPC, nullptr);
    auto call = [fn = std::move(fn)](grpc::CallbackServerContext* ctx, const Decoded<Req>* req,
                                     Res* res) -> grpc::ServerUnaryReactor* {
      if (!req->status.ok()) {
        grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
        reactor->Finish(req->status);
        return reactor;
      }
      return fn(ctx, &req->msg, res);
    };
    MarkMethodCallback(
        index, new grpc::internal::CallbackUnaryHandler<Decoded<Req>, Res>(std::move(call)));
  }

  template <class Req, class Res>
  void AddServerStream(std::string path, ServerStreamFn<Req, Res> fn) {
    auto call = [fn = std::move(fn)](MethodTable*, grpc::ServerContext* ctx, const Req* req,
                                     grpc::ServerWriter<Res>* w) { return fn(ctx, *req, w); };
    Add(std::move(path), grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<MethodTable, Req, Res>(call, this));
  }

  template <class Req, class Res>
  void AddBidiStream(std::string path, BidiStreamFn<Req, Res> fn) {
    auto call = [fn = std::move(fn)](MethodTable*, grpc::ServerContext* ctx,
                                     grpc::ServerReaderWriter<Res, Req>* s) { return fn(ctx, s); };
    Add(std::move(path), grpc::internal::RpcMethod::BIDI_STREAMING,
        new grpc::internal::BidiStreamingHandler<MethodTable, Req, Res>(call, this));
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

  std::vector<std::unique_ptr<std::string>> paths_;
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
