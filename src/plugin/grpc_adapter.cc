#include "plugin/grpc_adapter.h"

#include <execinfo.h>

#include <exception>

#include <grpcpp/client_context.h>
#include <grpcpp/server_context.h>

#include "logger/logger.h"
#include "plugin/sanitize.h"

namespace kyt::plugin {

namespace {

const char* CodeName(grpc::StatusCode code) {
  static const char* names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  int c = static_cast<int>(code);
  return c >= 0 && c < 17 ? names[c] : "Unknown";
}

std::string StackText() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  free(symbols);
  return out;
}

grpc::Status Recovered(const char* name, const std::string& what) {
  logger::Error()
      .Str("method", name)
      .Str("panic", what)
      .Str("stack", StackText())
      .Msg("recovered panic in provider");
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      fmt::format("panic in provider {}: {}", name, what));
}

// The boundary: nothing thrown inside a handler reaches gRPC's thread.
template <class F>
grpc::Status Guard(const char* name, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Recovered(name, e.what());
  } catch (...) {
    return Recovered(name, "unknown panic");
  }
}

template <class Res>
void SanitizeReply(Res&) {}
void SanitizeReply(pb::DataRes& res) {
  if (!ValidUtf8(res.Error)) res.Error = sanitizeUtf8(res.Error);
}

// One unary method: the call gets the request that gRPC decoded for it, and a present reply is
// moved into gRPC's reply record.
template <class Req, class Res, class Call>
void Bind(goplugin::MethodTable& table, const char* path, const char* name, Call call) {
  table.AddUnary<Req, Res>(path, [name, call](grpc::ServerContext*, const Req& req, Res* out) {
    return Guard(name, [&]() -> grpc::Status {
      // gRPC made this request object for this call alone; the implementation may change it.
      Reply<Res> got = call(const_cast<Req&>(req));
      if (!got) return ToStatus(got.error());
      if (*got) {
        SanitizeReply(**got);
        *out = std::move(**got);
      }
      return grpc::Status::OK;
    });
  });
}

std::unique_ptr<grpc::ClientContext> CallContext() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + kCallTimeout);
  return ctx;
}

template <class Req, class Res>
Reply<Res> Call(const std::shared_ptr<grpc::Channel>& channel, const char* path, const Req& req) {
  auto res = std::make_unique<Res>();
  auto ctx = CallContext();
  grpc::Status st = goplugin::CallUnary<Req, Res>(channel.get(), path, ctx.get(), req, res.get());
  if (!st.ok()) return kyt::Fail(FromStatus(st));
  return res;
}

kyt::Error Unimplemented(const char* name) {
  return NewStatusError(grpc::StatusCode::UNIMPLEMENTED,
                        fmt::format("method {} not implemented", name));
}

}  // namespace

kyt::Error NewStatusError(grpc::StatusCode code, std::string message) {
  return kyt::Error(std::make_shared<StatusError>(code, std::move(message)));
}

grpc::Status ToStatus(const kyt::Error& err) {
  const StatusError* se = err.As<StatusError>();
  return grpc::Status(se ? se->Code() : grpc::StatusCode::UNKNOWN, err.Message());
}

kyt::Error FromStatus(const grpc::Status& status) {
  return NewStatusError(status.error_code(),
                        fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                                    status.error_message()));
}

// ---- unimplemented ------------------------------------------------------------------------------

Reply<pb::ConnectRes> UnimplementedProviderPlugin::Connect(pb::ConnectReq&,
                                                           std::shared_ptr<ProviderCallback>) {
  return kyt::Fail(Unimplemented("Connect"));
}
Reply<pb::DisconnectRes> UnimplementedProviderPlugin::Disconnect(pb::DisconnectReq&) {
  return kyt::Fail(Unimplemented("Disconnect"));
}
Reply<pb::DataRes> UnimplementedProviderPlugin::GetData(pb::DataReq&) {
  return kyt::Fail(Unimplemented("GetData"));
}
Reply<pb::HeartbeatRes> UnimplementedProviderPlugin::Heartbeat(pb::HeartbeatReq&) {
  return kyt::Fail(Unimplemented("Heartbeat"));
}
Reply<pb::ConnectRes> UnimplementedProviderPlugin::MockConnect(pb::ConnectReq&,
                                                               std::shared_ptr<ProviderCallback>) {
  return kyt::Fail(Unimplemented("MockConnect"));
}
Reply<pb::ParseCLIRes> UnimplementedProviderPlugin::ParseCLI(pb::ParseCLIReq&) {
  return kyt::Fail(Unimplemented("ParseCLI"));
}
Reply<pb::ShutdownRes> UnimplementedProviderPlugin::Shutdown(pb::ShutdownReq&) {
  return kyt::Fail(Unimplemented("Shutdown"));
}
Reply<pb::StoreRes> UnimplementedProviderPlugin::StoreData(pb::StoreReq&) {
  return kyt::Fail(Unimplemented("StoreData"));
}

// ---- provider's side ----------------------------------------------------------------------------

GRPCServer::GRPCServer(std::shared_ptr<ProviderPlugin> impl, BrokerOps broker)
    : Impl(std::move(impl)), broker_(std::move(broker)) {
  ProviderPlugin* p = Impl.get();
  auto connect = [this](bool mock) {
    return [this, mock](pb::ConnectReq& req) -> Reply<pb::ConnectRes> {
      if (!broker_.Dial) return kyt::Fail("no connection broker");
      auto channel = broker_.Dial(req.CallbackServer);
      if (!channel) return kyt::Fail(channel.error());
      auto callback = std::make_shared<GRPCProviderCallbackClient>(std::move(*channel));
      return mock ? Impl->MockConnect(req, std::move(callback))
                  : Impl->Connect(req, std::move(callback));
    };
  };
  Bind<pb::HeartbeatReq, pb::HeartbeatRes>(*this, method::kHeartbeat, "Heartbeat",
                                           [p](pb::HeartbeatReq& r) { return p->Heartbeat(r); });
  Bind<pb::ParseCLIReq, pb::ParseCLIRes>(*this, method::kParseCLI, "ParseCLI",
                                         [p](pb::ParseCLIReq& r) { return p->ParseCLI(r); });
  Bind<pb::ConnectReq, pb::ConnectRes>(*this, method::kConnect, "Connect", connect(false));
  Bind<pb::DisconnectReq, pb::DisconnectRes>(
      *this, method::kDisconnect, "Disconnect",
      [p](pb::DisconnectReq& r) { return p->Disconnect(r); });
  Bind<pb::ConnectReq, pb::ConnectRes>(*this, method::kMockConnect, "MockConnect", connect(true));
  Bind<pb::ShutdownReq, pb::ShutdownRes>(*this, method::kShutdown, "Shutdown",
                                         [p](pb::ShutdownReq& r) { return p->Shutdown(r); });
  Bind<pb::DataReq, pb::DataRes>(*this, method::kGetData, "GetData",
                                 [p](pb::DataReq& r) { return p->GetData(r); });
  Bind<pb::StoreReq, pb::StoreRes>(*this, method::kStoreData, "StoreData",
                                   [p](pb::StoreReq& r) { return p->StoreData(r); });
}

kyt::Status GRPCProviderCallbackClient::Collect(const pb::DataRes& req) {
  auto res = Call<pb::DataRes, pb::CollectRes>(channel_, method::kCollect, req);
  if (!res) return kyt::Fail(res.error());
  return {};
}

Reply<pb::DataRes> GRPCProviderCallbackClient::GetData(const pb::DataReq& req) {
  auto res = Call<pb::DataReq, pb::DataRes>(channel_, method::kCallbackGetData, req);
  if (res && *res) SanitizeReply(**res);
  return res;
}

Reply<pb::ResourceData> GRPCProviderCallbackClient::GetRecording(const pb::DataReq& req) {
  return Call<pb::DataReq, pb::ResourceData>(channel_, method::kGetRecording, req);
}

// ---- host's side --------------------------------------------------------------------------------

GRPCProviderCallbackServer::GRPCProviderCallbackServer(std::shared_ptr<ProviderCallback> impl)
    : Impl(std::move(impl)) {
  ProviderCallback* cb = Impl.get();
  Bind<pb::DataRes, pb::CollectRes>(*this, method::kCollect, "Collect",
                                    [cb](pb::DataRes& r) -> Reply<pb::CollectRes> {
                                      if (auto st = cb->Collect(r); !st)
                                        return kyt::Fail(st.error());
                                      return std::make_unique<pb::CollectRes>();
                                    });
  Bind<pb::DataReq, pb::ResourceData>(*this, method::kGetRecording, "GetRecording",
                                      [cb](pb::DataReq& r) { return cb->GetRecording(r); });
  Bind<pb::DataReq, pb::DataRes>(*this, method::kCallbackGetData, "GetData",
                                 [cb](pb::DataReq& r) { return cb->GetData(r); });
}

GRPCClient::GRPCClient(BrokerOps broker, std::shared_ptr<grpc::Channel> channel)
    : broker_(std::move(broker)), channel_(std::move(channel)) {}

GRPCClient::~GRPCClient() {
  // Each announcement waits a bounded time for its dial.
  for (auto& t : serving_) t.join();
}

void GRPCClient::connect(pb::ConnectReq& req, std::shared_ptr<ProviderCallback> callback) {
  auto server = std::make_unique<GRPCProviderCallbackServer>(std::move(callback));
  uint32_t id = broker_.NextId();
  req.CallbackServer = id;
  std::lock_guard lock(mu_);
  grpc::Service* svc = server.get();
  callbacks_.push_back(std::move(server));
  // The request goes out at once; the provider's dial waits on the broker for this announcement.
  serving_.emplace_back([accept = broker_.AcceptAndServe, id, svc] {
    if (auto st = accept(id, {svc}); !st) {
      logger::Error().Err(st.error()).Uint("id", id).Msg("could not serve the provider callback");
    }
  });
}

Reply<pb::ConnectRes> GRPCClient::Connect(pb::ConnectReq& req,
                                          std::shared_ptr<ProviderCallback> callback) {
  connect(req, std::move(callback));
  return Call<pb::ConnectReq, pb::ConnectRes>(channel_, method::kConnect, req);
}
Reply<pb::ConnectRes> GRPCClient::MockConnect(pb::ConnectReq& req,
                                              std::shared_ptr<ProviderCallback> callback) {
  connect(req, std::move(callback));
  return Call<pb::ConnectReq, pb::ConnectRes>(channel_, method::kMockConnect, req);
}
Reply<pb::DisconnectRes> GRPCClient::Disconnect(pb::DisconnectReq& req) {
  return Call<pb::DisconnectReq, pb::DisconnectRes>(channel_, method::kDisconnect, req);
}
Reply<pb::DataRes> GRPCClient::GetData(pb::DataReq& req) {
  return Call<pb::DataReq, pb::DataRes>(channel_, method::kGetData, req);
}
Reply<pb::HeartbeatRes> GRPCClient::Heartbeat(pb::HeartbeatReq& req) {
  return Call<pb::HeartbeatReq, pb::HeartbeatRes>(channel_, method::kHeartbeat, req);
}
Reply<pb::ParseCLIRes> GRPCClient::ParseCLI(pb::ParseCLIReq& req) {
  return Call<pb::ParseCLIReq, pb::ParseCLIRes>(channel_, method::kParseCLI, req);
}
Reply<pb::ShutdownRes> GRPCClient::Shutdown(pb::ShutdownReq& req) {
  return Call<pb::ShutdownReq, pb::ShutdownRes>(channel_, method::kShutdown, req);
}
Reply<pb::StoreRes> GRPCClient::StoreData(pb::StoreReq& req) {
  return Call<pb::StoreReq, pb::StoreRes>(channel_, method::kStoreData, req);
}

std::unique_ptr<grpc::Service> ProviderPluginImpl::GRPCServer(BrokerOps broker) const {
  return std::make_unique<::kyt::plugin::GRPCServer>(Impl, std::move(broker));
}

std::shared_ptr<ProviderPlugin> ProviderPluginImpl::GRPCClient(
    BrokerOps broker, std::shared_ptr<grpc::Channel> channel) const {
  return std::make_shared<::kyt::plugin::GRPCClient>(std::move(broker), std::move(channel));
}

}  // namespace kyt::plugin
